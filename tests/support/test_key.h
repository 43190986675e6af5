#pragma once

#include <cstdint>

#include "wire/packet.h"
#include "wire/pairing.h"

namespace pavo::testing {

// A pairing key made from one seed byte: distinct seeds give distinct keys.
inline Bytes keyOf(std::uint8_t seed) {
  Bytes key(keyLength);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return key;
}

}  // namespace pavo::testing
