/*
 * Writes an EDID block that carries a display's identity and name, and reads the identity back
 * from such a block. Both directions use the same byte positions and orders, so an identity
 * survives the round trip as long as vendor and model fit in 16 bits; higher bits are dropped on
 * writing.
 */
#include "displays/edid.h"

#include <algorithm>
#include <numeric>

#include "displays/edid_layout.h"

namespace pavo {
namespace {

using namespace edid;

constexpr std::uint8_t unusedTag = 0x10;

void putDescriptor(std::vector<std::uint8_t>& edid, std::size_t at, std::uint8_t tag,
                   std::string_view text) {
  edid[at + 3] = tag;
  auto data = edid.begin() + static_cast<std::ptrdiff_t>(at + 5);
  std::fill_n(data, descriptorText, tag == unusedTag ? 0x00 : 0x20);
  if (tag == unusedTag) return;
  text = text.substr(0, descriptorText);
  std::copy(text.begin(), text.end(), data);
  // A shorter name ends in a line feed with spaces after it; one that fills the field has no
  // terminator, and a longer one is cut to fit.
  if (text.size() < descriptorText) data[static_cast<std::ptrdiff_t>(text.size())] = 0x0a;
}

}  // namespace

std::vector<std::uint8_t> makeEdid(const DisplayIdentity& identity, std::string_view name) {
  std::vector<std::uint8_t> edid(blockSize, 0);
  std::copy(header.begin(), header.end(), edid.begin());
  // The manufacturer is big-endian, product code and serial number little-endian.
  edid[8] = static_cast<std::uint8_t>(identity.vendor >> 8);
  edid[9] = static_cast<std::uint8_t>(identity.vendor);
  edid[10] = static_cast<std::uint8_t>(identity.model);
  edid[11] = static_cast<std::uint8_t>(identity.model >> 8);
  // Lowest byte first: serial 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) {
    edid[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(identity.serial >> (8 * i));
  }
  edid[17] = 2026 - 1990;
  edid[18] = 1;  // version 1.4
  edid[19] = 4;
  edid[20] = 0x80;                                        // digital input
  edid[23] = 120;                                         // gamma 2.2
  std::fill(edid.begin() + 38, edid.begin() + 54, 0x01);  // no standard timings
  putDescriptor(edid, firstDescriptor, productNameTag, name);
  for (std::size_t i = 1; i < descriptorCount; ++i) {
    const std::size_t at = firstDescriptor + i * descriptorSize;
    putDescriptor(edid, at, unusedTag, {});
  }
  int sum = std::accumulate(edid.begin(), edid.end() - 1, 0);
  // Makes the whole block add up to a multiple of 256: a sum of 1000 leaves 232, so 24 is stored.
  // With a remainder of 0 the cast turns 256 into 0.
  edid[127] = static_cast<std::uint8_t>(256 - sum % 256);
  return edid;
}

std::optional<DisplayIdentity> edidIdentity(const std::vector<std::uint8_t>& edid) {
  if (!isBlock(edid)) return std::nullopt;
  std::uint32_t serial = 0;
  for (int i = 3; i >= 0; --i) serial = (serial << 8) | edid[static_cast<std::size_t>(12 + i)];
  return DisplayIdentity{static_cast<std::uint32_t>(edid[8] << 8 | edid[9]),
                         static_cast<std::uint32_t>(edid[11] << 8 | edid[10]), serial};
}

}  // namespace pavo
