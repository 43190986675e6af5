/*
 * Stands in for the virtual monitor component, so the controller can be tested without real
 * displays. FakeComponent hands out FakePavoMonitor objects, which call back into it: resize()
 * schedules a new show(), and destruction calls remove(). Displays appear in the shared
 * FakeDisplayServer from loop timers, so the loop has to advance before one can be seen. The
 * component must outlive its monitors.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "displays/pavo_monitor.h"
#include "runtime/main_loop.h"
#include "support/fake_display_server.h"

namespace pavo::testing {

// The virtual monitor component over a FakeDisplayServer: each display comes up `delay` seconds
// after it was asked for, at `shownSize` when set, else at the size asked for.
class FakeComponent final : public VirtualMonitors {
 public:
  FakeComponent(MainLoop& loop, FakeDisplayServer& desk) : loop_(loop), desk_(desk) {}

  bool isAvailable = true;
  bool refusesCreate = false;
  bool refusesResize = false;
  bool noIdentifier = false;
  bool mirrors = false;
  double delay = 0.2;
  std::optional<DisplayRect> shownSize;
  DisplayID nextID = 100;
  int created = 0;
  std::vector<DisplayRect> resizes;
  int removed = 0;

  bool available() override { return isAvailable; }
  std::unique_ptr<PavoMonitor> create(int width, int height) override;

  // Shows the display at its place and size after the delay.
  void show(DisplayID id, int width, int height) {
    DisplayRect bounds{desk_.rightEdge(), 0, double(width), double(height)};
    // A display already on the desk keeps its x, so a resize does not move it. A new one goes to
    // the right edge: x is 1512 beside a main screen 1512 wide.
    if (desk_.screens.contains(id)) bounds.x = desk_.screens[id].bounds.x;
    if (shownSize) bounds = {bounds.x, 0, shownSize->width, shownSize->height};
    auto& timer = timers_.emplace_back();
    timer = loop_.after(delay, [this, id, bounds] {
      desk_.screens[id] = {bounds, pavoDisplayName,
                           DisplayIdentity{pavoVendor, pavoModel, pavoSerialBase | 7}, mirrors};
    });
  }
  void remove(DisplayID id) {
    ++removed;
    // Drops pending shows too, whichever display they were for, so that none brings a removed
    // display back.
    timers_.clear();
    desk_.screens.erase(id);
  }

 private:
  MainLoop& loop_;
  FakeDisplayServer& desk_;
  std::vector<Timer> timers_;
};

class FakePavoMonitor final : public PavoMonitor {
 public:
  FakePavoMonitor(FakeComponent& component, DisplayID id) : component_(component), id_(id) {}
  ~FakePavoMonitor() override { component_.remove(id_); }

  DisplayID displayID() const override { return component_.noIdentifier ? 0 : id_; }
  bool resize(int width, int height) override {
    // Recorded before the refusal, so `resizes` counts refused attempts as well.
    component_.resizes.push_back({0, 0, double(width), double(height)});
    if (component_.refusesResize) return false;
    component_.show(id_, width, height);
    return true;
  }

 private:
  FakeComponent& component_;
  DisplayID id_;
};

inline std::unique_ptr<PavoMonitor> FakeComponent::create(int width, int height) {
  // A refusal uses up no identifier and leaves `created` unchanged.
  if (refusesCreate) return nullptr;
  ++created;
  DisplayID id = nextID++;
  show(id, width, height);
  return std::make_unique<FakePavoMonitor>(*this, id);
}

}  // namespace pavo::testing
