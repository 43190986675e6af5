#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "displays/display_layout.h"
#include "displays/x11/randr_connection.h"

namespace pavo {

// Display identities from the outputs' EDID, mirroring as CRTCs shared or laid on top of one
// another, and moving displays under a server grab with the primary output as main.
class RandrDisplayLayout final : public DisplayLayout {
 public:
  std::optional<DisplayIdentity> identity(DisplayID display) override;
  bool isMirrored(DisplayID display) override;
  // Outputs driven by a CRTC, and connected ones but virtual outputs, which the dummy driver
  // calls connected while switched off.
  std::optional<std::vector<DisplayID>> onlineDisplays() override;
  // Root coordinates cannot be negative: a display that would land left of or above the new
  // main one goes round to the far side of the desktop, keeping the order of the row.
  bool moveOrigins(const std::vector<DisplayOrigin>& origins) override;

 private:
  RandrConnection connection_;
};

}  // namespace pavo
