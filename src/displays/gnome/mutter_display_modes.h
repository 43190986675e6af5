#pragma once

#include <optional>
#include <vector>

#include "displays/display_modes.h"
#include "displays/gnome/mutter_displays.h"

namespace pavo {

// The modes of GNOME's monitors: the current one, read from DisplayConfig. Switching modes
// (ApplyMonitorsConfig) is not built yet, so a switch is refused and Match Display finds no
// other mode to offer.
class MutterDisplayModes final : public DisplayModes {
 public:
  explicit MutterDisplayModes(MutterDisplayServer& displays) : displays_(displays) {}

  std::optional<DisplayMode> currentMode(DisplayID display) override;
  std::vector<DisplayMode> allModes(DisplayID display) override;
  bool setMode(DisplayID, const DisplayMode&) override { return false; }

 private:
  MutterDisplayServer& displays_;
};

}  // namespace pavo
