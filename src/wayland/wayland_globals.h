#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pavo {

// The interface names of the globals the compositor WAYLAND_DISPLAY names offers, read over a
// short connection of its own; none when no compositor answers within 2 s.
std::optional<std::vector<std::string>> offeredWaylandInterfaces();

}  // namespace pavo
