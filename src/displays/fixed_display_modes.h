#pragma once

#include "displays/display_sizing.h"

namespace pavo {

// Displays whose modes this program does not change: Match Display finds no mode to offer.
class FixedDisplayModes final : public DisplaySizing {
 public:
  Result<void> apply(DisplayID, double, double) override;
  bool restore() override { return true; }
};

}  // namespace pavo
