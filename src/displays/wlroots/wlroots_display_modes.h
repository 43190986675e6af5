#pragma once

#include <optional>
#include <vector>

#include "displays/display_modes.h"
#include "displays/wlroots/wlr_output_heads.h"
#include "displays/wlroots/wlroots_displays.h"

namespace pavo {

// Display modes on wlroots: the common desktop sizes at the output's own refresh rate, set as
// the head's mode of that size where it has one, else as a custom mode (which headless and
// virtual outputs take). The current mode is the output's (wl_output), listed first
// when none of the others has its size. A mode's id is its pixel size (width << 16 | height),
// so it stays the same whichever mode is current. Sizes in points are the pixels over the
// output's scale.
class WlrootsDisplayModes final : public DisplayModes {
 public:
  WlrootsDisplayModes(WlrootsDisplayServer& displays, WlrOutputHeads& heads)
      : displays_(displays), heads_(heads) {}

  std::optional<DisplayMode> currentMode(DisplayID display) override;
  std::vector<DisplayMode> allModes(DisplayID display) override;
  bool setMode(DisplayID display, const DisplayMode& mode) override;

 private:
  WlrootsDisplayServer& displays_;
  WlrOutputHeads& heads_;
};

}  // namespace pavo
