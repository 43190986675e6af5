/*
 * Applies the shared display name check to device names, with a limit of 64.
 */
#pragma once

#include <string_view>

#include "wire/display_name.h"

namespace pavo {

inline constexpr std::size_t deviceNameLimit = 64;

inline bool isValidDeviceName(std::string_view name) {
  return isValidDisplayName(name, deviceNameLimit);
}

}  // namespace pavo
