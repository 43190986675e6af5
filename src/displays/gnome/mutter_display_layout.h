#pragma once

#include <optional>
#include <vector>

#include "displays/display_layout.h"
#include "displays/gnome/mutter_displays.h"

namespace pavo {

// The layout of GNOME's monitors as far as this build reads it: the online list is the active
// monitors, none of them mirrored or known by maker. Moving origins (ApplyMonitorsConfig) is
// not built yet and is refused.
class MutterDisplayLayout final : public DisplayLayout {
 public:
  explicit MutterDisplayLayout(MutterDisplayServer& displays) : displays_(displays) {}

  std::optional<DisplayIdentity> identity(DisplayID) override { return std::nullopt; }
  bool isMirrored(DisplayID) override { return false; }
  std::optional<std::vector<DisplayID>> onlineDisplays() override {
    return displays_.activeDisplays();
  }
  bool moveOrigins(const std::vector<DisplayOrigin>&) override { return false; }

 private:
  MutterDisplayServer& displays_;
};

}  // namespace pavo
