#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo {

// A keymap that gives each character of a text a key of its own, so a virtual keyboard can
// type any Unicode text whatever the user's layout: XKB text format v1, one level per key, no
// modifiers, keys numbered from evdev code 1 in the order the characters first appear.
class TextKeymap {
 public:
  // The most distinct characters one keymap holds (evdev codes stay below 248, X's limit).
  static constexpr std::size_t maxKeys = 240;

  // Adds the characters of `utf8` that the keymap can carry (control characters other than
  // tab and line breaks have no key); false, adding nothing, when they would not all fit.
  bool add(std::string_view utf8);
  bool empty() const { return presses_.empty(); }
  // The evdev codes to press and release, in the text's order.
  const std::vector<std::uint32_t>& presses() const { return presses_; }
  // The keymap text, with its terminating NUL.
  std::string text() const;

 private:
  std::vector<char32_t> keys_;  // key i (evdev code i + 1) types keys_[i]
  std::vector<std::uint32_t> presses_;
};

// The keysym name for a character, or none for a character no key can type.
std::optional<std::string> keysymName(char32_t character);

}  // namespace pavo
