#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pavo {

// The monitor name an EDID base block carries (its display descriptor 0xFC), printable ASCII
// without the line feed and padding; none when the block is not EDID or names no monitor.
std::optional<std::string> edidMonitorName(std::span<const std::uint8_t> edid);

// A screen's name as users know it: the monitor's own name when its EDID has one, else the
// connector's ("DP-1"), cut to its first 64 characters.
std::string screenName(std::span<const std::uint8_t> edid, std::string_view connector);

}  // namespace pavo
