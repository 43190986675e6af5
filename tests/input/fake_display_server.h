#pragma once

#include <optional>
#include <vector>

#include "displays/display_server.h"

namespace pavo::testing {

// One display with a fixed rectangle: the test Xvfb's screen unless a test moves it.
class FakeDisplayServer final : public DisplayServer {
 public:
  static constexpr DisplayID display = 0x42;

  DisplayRect rect{0, 0, 1280, 800};
  bool present = true;

  DisplayID mainDisplay() override { return present ? display : 0; }
  std::vector<DisplayID> activeDisplays() override {
    return present ? std::vector<DisplayID>{display} : std::vector<DisplayID>{};
  }
  bool isActive(DisplayID id) override { return present && id == display; }
  std::optional<DisplayRect> bounds(DisplayID id) override {
    if (!isActive(id)) return std::nullopt;
    return rect;
  }
  std::optional<DisplayPoint> cursorPosition() override { return std::nullopt; }
};

}  // namespace pavo::testing
