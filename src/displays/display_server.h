#pragma once

#include <optional>
#include <string>
#include <vector>

#include "displays/display_geometry.h"

namespace pavo {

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
