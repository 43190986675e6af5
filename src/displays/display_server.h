#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What the program asks of the window system about its displays and the cursor. Calls come
// from the main loop thread.
class DisplayServer {
 public:
  virtual ~DisplayServer() = default;

  // The primary display, or 0 when no display is active.
  virtual DisplayID mainDisplay() = 0;
  virtual std::vector<DisplayID> activeDisplays() = 0;
  virtual bool isActive(DisplayID display) = 0;
  // The display's rectangle; none when it is unknown or not active.
  virtual std::optional<DisplayRect> bounds(DisplayID display) = 0;
  virtual std::optional<DisplayPoint> cursorPosition() = 0;
  // The display's name as users know it, at most 64 characters; empty for an unknown display
  // and where the window system names none.
  virtual std::string name(DisplayID) { return {}; }
};

}  // namespace pavo
