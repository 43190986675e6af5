#include <cstdlib>

#include "wire/packet.h"

// A header that parses must satisfy the length rule and re-encode to the same five bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pavo::Result<pavo::PacketHeader> header = pavo::parseHeader({data, size});
  if (!header) return 0;
  if (size != pavo::headerLength || !pavo::isValidLength(header->length, header->kind)) {
    std::abort();
  }
  std::uint8_t again[pavo::headerLength];
  pavo::encodeHeader(header->kind, header->length, again);
  for (std::size_t i = 0; i < pavo::headerLength; ++i) {
    if (again[i] != data[i]) std::abort();
  }
  return 0;
}
