/*
 * Converts bytes to padded base64 text and back. The encoder joins three bytes into a 24-bit group
 * and cuts it into four 6-bit indexes into the alphabet. The decoder maps each character back
 * through a table built at compile time and gathers the bits until a byte is full.
 */
#include "wire/base64.h"

#include <array>

namespace pavo {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeReverseTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(notInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> reverseTable = makeReverseTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                          std::uint32_t{data[i + 2]};
    out += alphabet[group >> 18];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    out += alphabet[group & 0x3F];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left. The absent low bits stay zero, so a single 0x41 becomes "QQ==".
  std::uint32_t group = std::uint32_t{data[i]} << 16;
  if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
  out += alphabet[group >> 18];
  out += alphabet[(group >> 12) & 0x3F];
  out += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
  out += '=';
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // At most two signs count as padding. A third, or one further forward, is looked up as a digit
  // and refused.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::size_t digits = text.size() - padding;

  Bytes out;
  out.reserve(digits * 3 / 4);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    std::uint8_t value = reverseTable[static_cast<unsigned char>(text[i])];
    if (value == notInAlphabet) return std::nullopt;
    bits = (bits << 6) | value;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
      // Drops the bits just written, so at most six wait for the next character.
      bits &= (1u << bitCount) - 1;
    }
  }
  return out;
}

}  // namespace pavo
