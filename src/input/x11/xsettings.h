#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

typedef struct _XDisplay Display;

namespace pavo {

// The integer setting `name` of an XSETTINGS property (_XSETTINGS_SETTINGS), or none when the
// property lacks it, holds another type under that name, or is malformed.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property,
                                             std::string_view name);

// The XSETTINGS property of the display's first screen, as published by its settings manager
// (the owner of the _XSETTINGS_S0 selection); empty when no manager runs.
std::vector<std::uint8_t> readXsettings(Display* display);

}  // namespace pavo
