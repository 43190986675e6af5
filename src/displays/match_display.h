#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "displays/display_modes.h"
#include "displays/display_sizing.h"

namespace pavo {

struct ModeSize {
  double width = 0;
  double height = 0;
};

// The index of the size that best fits a viewport of `width` × `height`: among sizes of at
// least 1024 × 680, mainly the closest aspect ratio, then a width close to 1.65 times the
// viewport's; equal scores keep the earlier size. None when nothing is eligible.
std::optional<std::size_t> chooseModeSize(const std::vector<ModeSize>& sizes, double width,
                                          double height);

// Match Display over the window system's modes: remembers the mode it replaced, puts it back
// on `restore`, and stops matching when someone else changed the mode in between.
class MatchDisplay final : public DisplaySizing {
 public:
  explicit MatchDisplay(DisplayModes& modes) : modes_(modes) {}

  Result<void> apply(DisplayID display, double width, double height) override;
  bool restore() override;

 private:
  struct Saved {
    DisplayID id = 0;
    DisplayMode original;
    std::int32_t selected = 0;
  };

  DisplayModes& modes_;
  std::optional<Saved> saved_;
};

}  // namespace pavo
