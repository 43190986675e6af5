#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "displays/pavo_monitor.h"

namespace pavo {

// A 128-byte EDID 1.4 block with this maker's numbers and a product name of at most 13 bytes,
// and no timings: enough for a virtual output to tell who it is.
std::vector<std::uint8_t> makeEdid(const DisplayIdentity& identity, std::string_view name);

// The maker's numbers of an EDID block; none when it is not one.
std::optional<DisplayIdentity> edidIdentity(const std::vector<std::uint8_t>& edid);

}  // namespace pavo
