#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "displays/display_geometry.h"

namespace pavo {

// One mode a display can be set to. Sizes are whole pixels or points held as doubles; the
// refresh rate is computed the same way for every mode of a service, so rates compare exactly.
struct DisplayMode {
  // Stable while the mode exists (on X11 the RandR mode XID).
  std::int32_t id = 0;
  double width = 0;  // logical, points
  double height = 0;
  double pixelWidth = 0;
  double pixelHeight = 0;
  double refreshRate = 0;
  bool usable = true;  // fit for a desktop
  bool operator==(const DisplayMode&) const = default;

  bool highResolution() const { return width < pixelWidth; }
};

// The window system's display modes. Main thread only.
class DisplayModes {
 public:
  virtual ~DisplayModes() = default;

  // None when the display is unknown or not active.
  virtual std::optional<DisplayMode> currentMode(DisplayID display) = 0;
  // In the window system's order; empty when the display is unknown.
  virtual std::vector<DisplayMode> allModes(DisplayID display) = 0;
  // False when the window system refused the mode; the display then keeps the one it had.
  virtual bool setMode(DisplayID display, const DisplayMode& mode) = 0;
};

}  // namespace pavo
