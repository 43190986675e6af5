/*
 * Converts a UUID between its 16 bytes and its hyphenated hexadecimal text. Parsing requires
 * exactly 36 characters with hyphens in their four places, and refuses anything else.
 */
#include "wire/uuid.h"

namespace pavo {
namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

// Returns -1 for a non-digit, since 0 is a valid value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != textLength) return std::nullopt;
  Uuid uuid;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < textLength; ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // The first digit of a pair sets the high half and the second is ORed in: "A5" gives 0xA0,
    // then 0xA5.
    auto& byte = uuid.bytes[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
    ++nibble;
  }
  return uuid;
}

std::string Uuid::text() const {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(textLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These count bytes, not characters; they put hyphens at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace pavo
