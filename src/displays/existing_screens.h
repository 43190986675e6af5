/*
 * Serves as a monitor controller that can only point at screens already present. The virtual
 * display questions get fixed negative answers, while the rest rests on a stored selection that
 * starts as the main display and returns to it on reset.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "displays/display_server.h"
#include "displays/monitor_controller.h"
#include "runtime/main_loop.h"

namespace pavo {

// The screens the window system has, without a virtual display: `main` or one existing screen.
class ExistingScreens final : public MonitorController {
 public:
  ExistingScreens(MainLoop& loop, DisplayServer& displays) : loop_(loop), displays_(displays) {}

  DisplayID currentDisplay() override;
  std::optional<DisplayID> virtualID() override { return std::nullopt; }
  std::vector<MonitorInfo> screens() override;
  DisplayTarget selection() override { return selection_; }
  bool matches(int, int) override { return false; }
  bool virtualAvailable() override { return false; }
  Task select(const DisplayTarget& target, int width, int height, bool allowVirtual,
              bool allowPrimary, Completion completion) override;
  void reset() override { selection_ = DisplayTarget::main(); }

 private:
  // Both are held by reference, so the loop and the display server must outlive this object.
  MainLoop& loop_;
  DisplayServer& displays_;
  DisplayTarget selection_ = DisplayTarget::main();
};

}  // namespace pavo
