#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pavo::edid {

// The EDID 1.4 base block, as the reader of monitor names and the writer of the Pavo display's
// identity both see it.
constexpr std::size_t blockSize = 128;
constexpr std::array<std::uint8_t, 8> header = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr std::size_t firstDescriptor = 54;
constexpr std::size_t descriptorSize = 18;
constexpr std::size_t descriptorCount = 4;
constexpr std::uint8_t productNameTag = 0xfc;
// Bytes of text a display descriptor holds, from its fifth byte.
constexpr std::size_t descriptorText = 13;

// At least a base block, starting with the EDID header.
inline bool isBlock(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= blockSize && std::equal(header.begin(), header.end(), bytes.begin());
}

}  // namespace pavo::edid
