#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "displays/display_layout.h"
#include "displays/pavo_monitor.h"
#include "displays/wlroots/wlroots_displays.h"

namespace pavo {

// What the monitor controller asks beyond the display list, on wlroots: outputs tell nothing
// of their makers through xdg-output, never mirror each other there, and are online while
// listed. Moving origins (only the virtual display as main needs it) is not offered.
class WlrootsDisplayLayout final : public DisplayLayout {
 public:
  explicit WlrootsDisplayLayout(WlrootsDisplayServer& displays) : displays_(displays) {}

  std::optional<DisplayIdentity> identity(DisplayID) override { return std::nullopt; }
  bool isMirrored(DisplayID) override { return false; }
  std::optional<std::vector<DisplayID>> onlineDisplays() override {
    return displays_.activeDisplays();
  }
  bool moveOrigins(const std::vector<DisplayOrigin>&) override { return false; }

 private:
  WlrootsDisplayServer& displays_;
};

// No Pavo display on wlroots yet: sway 1.7 can create a headless output but never remove it
// again, which would leave one behind after every session.
class WlrootsVirtualMonitors final : public VirtualMonitors {
 public:
  bool available() override { return false; }
  std::unique_ptr<PavoMonitor> create(int, int) override { return nullptr; }
};

}  // namespace pavo
