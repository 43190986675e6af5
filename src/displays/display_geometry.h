#pragma once

#include <cstdint>

namespace pavo {

// A display's identifier; on X11 the RandR output XID. 0 names no display.
using DisplayID = std::uint32_t;

// A position in the global display space (root-window coordinates on X11), in points.
struct DisplayPoint {
  double x = 0;
  double y = 0;
  bool operator==(const DisplayPoint&) const = default;
};

struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DisplayRect&) const = default;
};

}  // namespace pavo
