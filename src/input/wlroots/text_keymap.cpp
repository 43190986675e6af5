/*
 * Builds an XKB keymap around the characters of a text, so typing it is a run of plain key
 * presses. `add` gives each new character the next free key and records which key every typed
 * character presses; `text` later writes those keys out in the same order. `keysymName` decides
 * for both what has a key, so `text` can rely on a name for everything stored.
 */
#include "input/wlroots/text_keymap.h"

#include <algorithm>
#include <cstdio>

#include "wire/utf8.h"

namespace pavo {

// Line breaks and tab map to named keys, and other characters become "U" plus at least four hex
// digits: 'a' gives U0061, 0x1F600 gives U1F600. Remaining control characters, surrogates and
// values past 0x10ffff give none.
std::optional<std::string> keysymName(char32_t character) {
  if (character == U'\n' || character == U'\r') return "Return";
  if (character == U'\t') return "Tab";
  if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return std::nullopt;
  if (character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff)) return std::nullopt;
  char name[16];
  std::snprintf(name, sizeof name, "U%04X", unsigned(character));
  return std::string(name);
}

// Works on copies and commits at the end, so a refusal leaves earlier characters and presses
// untouched. Added to an empty keymap, "hello" makes keys h, e, l, o and presses 1, 2, 3, 3, 4.
bool TextKeymap::add(std::string_view utf8) {
  std::vector<char32_t> keys = keys_;
  std::vector<std::uint32_t> presses;
  for (char32_t character : utf8CodePoints(utf8)) {
    if (!keysymName(character)) continue;
    auto it = std::find(keys.begin(), keys.end(), character);
    if (it == keys.end()) {
      if (keys.size() == maxKeys) return false;
      keys.push_back(character);
      it = keys.end() - 1;
    }
    presses.push_back(std::uint32_t(it - keys.begin()) + 1);
  }
  keys_ = std::move(keys);
  presses_.insert(presses_.end(), presses.begin(), presses.end());
  return true;
}

std::string TextKeymap::text() const {
  std::string keycodes, symbols;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // XKB keycodes are evdev codes + 8.
    keycodes += "    <T" + std::to_string(i + 1) + "> = " + std::to_string(i + 9) + ";\n";
    symbols += "    key <T" + std::to_string(i + 1) + "> { [ " + *keysymName(keys_[i]) + " ] };\n";
  }
  std::string text =
      "xkb_keymap {\n"
      "  xkb_keycodes \"pavo\" {\n"
      "    minimum = 8;\n"
      "    maximum = 255;\n" +
      keycodes +
      "  };\n"
      "  xkb_types \"pavo\" {\n"
      "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "  };\n"
      "  xkb_compatibility \"pavo\" {\n"
      "  };\n"
      "  xkb_symbols \"pavo\" {\n" +
      symbols +
      "  };\n"
      "};\n";
  text.push_back('\0');
  return text;
}

}  // namespace pavo
