/*
 * Decides whether a name may be shown by walking through it one code point at a time. decodeNext
 * validates the UTF-8 and moves the shared position forward, and isControlOrFormat then tests the
 * character; the first failure of either ends the check with false.
 */
#include "wire/display_name.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pavo {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// General category Cf (format) as of Unicode 15.0.
constexpr std::array<CodePointRange, 21> formatCharacters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool isControlOrFormat(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
  return std::any_of(
      formatCharacters.begin(), formatCharacters.end(),
      [c](const CodePointRange& range) { return c >= range.first && c <= range.last; });
}

// One code point of strict UTF-8: no overlong forms, surrogates or values above U+10FFFF. The
// name comes from a viewer's message, so nothing about it is trusted.
std::optional<char32_t> decodeNext(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 could only start overlong forms, and from
  // 0xF5 on the value would exceed U+10FFFF.
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
  // Must precede the loop, which reads length bytes without looking at the end of the text.
  if (length == 0 || at + length > text.size()) return std::nullopt;
  constexpr std::array<unsigned char, 5> leadMasks{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & leadMasks[length];
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3Fu);
  }
  // Indexed by length. E0 80 80 decodes to 0, below the 0x800 that three bytes require, and is
  // refused.
  constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

}  // namespace

bool isValidDisplayName(std::string_view name, std::size_t limit) {
  // The limit counts bytes, not characters: "é" in its two-byte form uses up two.
  if (name.empty() || name.size() > limit) return false;
  for (std::size_t at = 0; at < name.size();) {
    std::optional<char32_t> c = decodeNext(name, at);
    if (!c || isControlOrFormat(*c)) return false;
  }
  return true;
}

}  // namespace pavo
