#pragma once

#include <optional>
#include <vector>

#include "displays/display_layout.h"
#include "displays/gnome/mutter_displays.h"

namespace pavo {

// The layout of GNOME's monitors: the online list is the active monitors, none of them
// mirrored (each logical monitor shows one) and none known by maker (Mutter passes on no
// EDID numbers). Moving origins applies the whole layout for the session at once
// (ApplyMonitorsConfig, temporary): the monitor asked to be at 0,0 becomes primary, and the
// layout is shifted so that its top left corner is 0,0, the only kind Mutter takes.
class MutterDisplayLayout final : public DisplayLayout {
 public:
  explicit MutterDisplayLayout(MutterDisplayServer& displays) : displays_(displays) {}

  std::optional<DisplayIdentity> identity(DisplayID) override { return std::nullopt; }
  bool isMirrored(DisplayID) override { return false; }
  std::optional<std::vector<DisplayID>> onlineDisplays() override {
    return displays_.activeDisplays();
  }
  // False unless every logical monitor gets an origin.
  bool moveOrigins(const std::vector<DisplayOrigin>& origins) override;

 private:
  MutterDisplayServer& displays_;
};

}  // namespace pavo
