#pragma once

#include <optional>
#include <vector>

#include "displays/display_modes.h"
#include "displays/gnome/mutter_displays.h"

namespace pavo {

// The modes of GNOME's monitors from DisplayConfig, at the scale the monitor has now: a mode's
// logical size is its pixel size over that scale (so it is high-resolution where the scale is
// above 1), and it is usable where the mode supports the scale. A mode's id is its place in
// the monitor's list plus 1. Switching applies the configuration for the session only
// (ApplyMonitorsConfig, temporary), every other monitor as it is.
class MutterDisplayModes final : public DisplayModes {
 public:
  explicit MutterDisplayModes(MutterDisplayServer& displays) : displays_(displays) {}

  std::optional<DisplayMode> currentMode(DisplayID display) override;
  std::vector<DisplayMode> allModes(DisplayID display) override;
  bool setMode(DisplayID display, const DisplayMode& mode) override;

 private:
  MutterDisplayServer& displays_;
};

}  // namespace pavo
