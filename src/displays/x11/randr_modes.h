#pragma once

#include <optional>
#include <vector>

#include "displays/display_modes.h"
#include "displays/x11/randr_connection.h"

namespace pavo {

// Display modes as XRandR sees them, on a connection of its own: a display is a RandR output
// and its modes are the output's, identified by their mode XIDs. Pixels are points here, so no
// mode is high-resolution; a rotated output's modes are seen in their rotated size. A mode is
// set on the output's CRTC at the same position and rotation, the screen grown first where the
// mode needs more room and fitted to the CRTCs afterwards, all under one server grab.
class RandrDisplayModes final : public DisplayModes {
 public:
  // Connects when first asked; without a server there are no modes and nothing can be set.
  RandrDisplayModes() = default;

  std::optional<DisplayMode> currentMode(DisplayID display) override;
  std::vector<DisplayMode> allModes(DisplayID display) override;
  bool setMode(DisplayID display, const DisplayMode& mode) override;

 private:
  RandrConnection connection_;
};

}  // namespace pavo
