#pragma once

#include "displays/match_display.h"

namespace pavo {

// Displays whose modes this program does not change: Match Display finds no mode to offer.
class FixedDisplayModes final : public MatchDisplay {
 public:
  Result<void> apply(DisplayID, double, double) override;
  bool restore() override { return true; }
};

}  // namespace pavo
