#pragma once

#include <string_view>

// The loopback device: a sink the route plays into and a source remapped from its monitor,
// which applications record from. The source's name identifies the device.
namespace pavo::loopback_device {

inline constexpr std::string_view sinkName = "pavo_sky_output";
inline constexpr std::string_view sinkDescription = "Pavo Sky output";
inline constexpr std::string_view sourceName = "pavo_sky_input";
inline constexpr std::string_view sourceDescription = "Pavo Sky microphone";

}  // namespace pavo::loopback_device
