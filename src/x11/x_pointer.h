#pragma once

#include <optional>

#include "displays/display_geometry.h"

struct _XDisplay;

namespace pavo {

// Where the pointer is on the screen's root window, one round trip to the server; none when it
// is on another screen or the server does not answer.
std::optional<DisplayPoint> queryPointer(_XDisplay* display);

}  // namespace pavo
