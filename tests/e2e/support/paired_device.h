#pragma once

#include <cstdint>
#include <string>

#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo::testing {

// A 32-byte key made from one seed byte, so each test's keys differ.
Bytes testKey(std::uint8_t seed);

// Replaces the host's keychain item with an access list of one device at `address` holding
// `key`, the way an earlier enrolment would have left it.
Result<void> pairDevice(const std::string& address, const Bytes& key);

}  // namespace pavo::testing
