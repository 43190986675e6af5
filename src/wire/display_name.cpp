/*
 * Checks a name by length first, then code point by code point, stopping at the first that is
 * ill-formed, a control or a format character.
 */
#include "wire/display_name.h"

#include <algorithm>
#include <array>
#include <optional>

#include "wire/utf8.h"

namespace pavo {
namespace {

struct CodePointRange {
  // Both ends are inclusive; a single character has `first` equal to `last`.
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

}  // namespace

// `limit` counts bytes, not characters: "é" takes two and fails a limit of 1. Emoji joined with
// U+200D are refused too, as it lies in 0x200B to 0x200F.
bool isValidDisplayName(std::string_view name, std::size_t limit) {
  if (name.empty() || name.size() > limit) return false;
  for (std::size_t at = 0; at < name.size();) {
    // Moves `at` forward itself, hence the loop without an increment; on failure `at` stays put,
    // so the loop must return.
    std::optional<char32_t> c = decodeUtf8(name, at);
    if (!c || isControlOrFormat(*c)) return false;
  }
  return true;
}

}  // namespace pavo
