#pragma once

#include <string>

#include "support/test_key.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo::testing {

// Replaces the host's keychain item with an access list of one device at `address` holding
// `key`, the way an earlier enrolment would have left it.
Result<void> pairDevice(const std::string& address, const Bytes& key);

}  // namespace pavo::testing
