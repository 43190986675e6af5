/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds a lenient reader on top that skips
 * what fails. Cutting text to a length only looks for sequence starts and does not validate.
 */
#include "wire/utf8.h"

#include <array>

namespace pavo {

std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[at]);
  // Zero marks a byte that cannot lead: a continuation byte, 0xC0 and 0xC1 (overlong forms only),
  // or 0xF5 and above.
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  constexpr std::array<unsigned char, 5> leadMasks{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & leadMasks[length];
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (next & 0x3Fu);
  }
  constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach.
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

std::vector<char32_t> utf8CodePoints(std::string_view text) {
  std::vector<char32_t> codePoints;
  for (std::size_t at = 0; at < text.size();) {
    if (auto c = decodeUtf8(text, at)) {
      codePoints.push_back(*c);
    } else {
      // One byte only, so valid text after a broken sequence survives: E2 82 41 still gives "A".
      ++at;
    }
  }
  return codePoints;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    // Stops at the start of character `count` + 1: "aéb" with 2 cuts at index 3, giving "aé".
    if (!continuation && characters++ == count) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace pavo
