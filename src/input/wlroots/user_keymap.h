#pragma once

#include <string>

#include "wayland/wayland_connection.h"

namespace pavo {

// The keymap the user types with, as XKB text with its terminating NUL: the one the seat's
// keyboard has (sway takes it from its input configuration), else the one the XKB_DEFAULT_*
// variables name (xkbcommon's own default without them). Read on the connection's thread,
// before this program adds a keyboard of its own to the seat, through a seat object of its own.
std::string readUserKeymap(WaylandConnection& connection);

}  // namespace pavo
