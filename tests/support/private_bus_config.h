#pragma once

#include <filesystem>

namespace pavo::testing {

// Writes the configuration of a private bus listening on `socket`, as scripts/with-keyring.sh
// has it: anyone may own any name, and with no service activation nothing but what the test
// starts can own one.
void writePrivateBusConfig(const std::filesystem::path& config,
                           const std::filesystem::path& socket);

}  // namespace pavo::testing
