/*
 * Stands in for a machine's displays and for the component that adds virtual ones. `FakeDesk`
 * holds the screens and answers both the queries and the layout changes; `FakeComponent` puts a
 * screen on that desk through a loop timer, and the `FakePavoMonitor` it hands out takes the
 * screen away again when destroyed. Tests steer them through public switches and read the recorded
 * calls. The component refers to the desk and the loop, and a monitor to its component, so each
 * must outlive what refers to it.
 */
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_layout.h"
#include "displays/display_server.h"
#include "displays/pavo_monitor.h"
#include "runtime/main_loop.h"

namespace pavo::testing {

// `identity` is empty for a screen that reports none, as the built-in one does here.
struct FakeScreen {
  DisplayRect bounds;
  std::string name;
  std::optional<DisplayIdentity> identity;
  bool mirrored = false;
};

// The displays of a pretend machine, as the window system shows them and lays them out.
class FakeDesk final : public DisplayServer, public DisplayLayout {
 public:
  static constexpr DisplayID builtIn = 1;
  std::map<DisplayID, FakeScreen> screens = {
      {builtIn, {{0, 0, 1512, 982}, "Built-in", std::nullopt}}};
  DisplayID primary = builtIn;
  // Each call of `moveOrigins` in order, refused ones included.
  std::vector<std::vector<DisplayOrigin>> moves;
  bool refusesMoves = false;
  // Makes `onlineDisplays` give no list at all, which differs from an empty list.
  bool unreadable = false;

  // When the primary screen has gone, the lowest id takes over, since the map is ordered; with no
  // screens the answer is 0.
  DisplayID mainDisplay() override {
    if (screens.contains(primary)) return primary;
    return screens.empty() ? 0 : screens.begin()->first;
  }
  std::vector<DisplayID> activeDisplays() override {
    std::vector<DisplayID> ids;
    for (const auto& [id, screen] : screens) ids.push_back(id);
    return ids;
  }
  bool isActive(DisplayID id) override { return screens.contains(id); }
  std::optional<DisplayRect> bounds(DisplayID id) override {
    // Looked up first because `operator[]` would add a screen for an unknown id.
    if (!screens.contains(id)) return std::nullopt;
    return screens[id].bounds;
  }
  std::optional<DisplayPoint> cursorPosition() override { return DisplayPoint{}; }
  std::string name(DisplayID id) override { return screens.contains(id) ? screens[id].name : ""; }

  std::optional<DisplayIdentity> identity(DisplayID id) override {
    return screens.contains(id) ? screens[id].identity : std::nullopt;
  }
  bool isMirrored(DisplayID id) override { return screens.contains(id) && screens[id].mirrored; }
  std::optional<std::vector<DisplayID>> onlineDisplays() override {
    if (unreadable) return std::nullopt;
    return activeDisplays();
  }
  // The attempt is recorded before any refusal. The screen placed at 0, 0 becomes the primary one,
  // as the desktop's origin belongs to the main display. Origins must name screens on the desk,
  // since `operator[]` adds missing ones.
  bool moveOrigins(const std::vector<DisplayOrigin>& origins) override {
    moves.push_back(origins);
    if (refusesMoves) return false;
    for (const auto& origin : origins) {
      screens[origin.display].bounds.x = origin.x;
      screens[origin.display].bounds.y = origin.y;
      if (origin.x == 0 && origin.y == 0) primary = origin.display;
    }
    return true;
  }

  // Where the next screen goes: 1512 with the built-in screen alone.
  double rightEdge() const {
    double right = 0;
    for (const auto& [id, screen] : screens) {
      right = std::max(right, screen.bounds.x + screen.bounds.width);
    }
    return right;
  }
};

// The virtual monitor component over a FakeDesk: each display comes up `delay` seconds after
// it was asked for, at `shownSize` when set, else at the size asked for.
class FakeComponent final : public VirtualMonitors {
 public:
  FakeComponent(MainLoop& loop, FakeDesk& desk) : loop_(loop), desk_(desk) {}

  bool isAvailable = true;
  bool refusesCreate = false;
  bool refusesResize = false;
  // The monitor then reports 0 as its id, though its screen still comes up under the real one.
  bool noIdentifier = false;
  bool mirrors = false;
  double delay = 0.2;
  // Only its width and height are used; the place is worked out in `show`.
  std::optional<DisplayRect> shownSize;
  DisplayID nextID = 100;
  int created = 0;
  // Sizes asked for, with x and y left at 0, including requests that were refused.
  std::vector<DisplayRect> resizes;
  int removed = 0;

  bool available() override { return isAvailable; }
  std::unique_ptr<PavoMonitor> create(int width, int height) override;

  // Shows the display at its place and size after the delay.
  void show(DisplayID id, int width, int height) {
    // The place is fixed now, not when the timer fires. A first 1280 × 800 monitor lands at x
    // 1512; a screen already shown keeps its x when resized.
    DisplayRect bounds{desk_.rightEdge(), 0, double(width), double(height)};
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
    // One list serves the whole component, so the pending timers of other monitors go as well.
    timers_.clear();
    desk_.screens.erase(id);
  }

 private:
  MainLoop& loop_;
  FakeDesk& desk_;
  std::vector<Timer> timers_;
};

// Owning this object means owning the screen: its destructor removes it from the desk.
class FakePavoMonitor final : public PavoMonitor {
 public:
  FakePavoMonitor(FakeComponent& component, DisplayID id) : component_(component), id_(id) {}
  ~FakePavoMonitor() override { component_.remove(id_); }

  DisplayID displayID() const override { return component_.noIdentifier ? 0 : id_; }
  bool resize(int width, int height) override {
    component_.resizes.push_back({0, 0, double(width), double(height)});
    if (component_.refusesResize) return false;
    component_.show(id_, width, height);
    // Success means the request was accepted; the desk shows the new size only after `delay`.
    return true;
  }

 private:
  FakeComponent& component_;
  DisplayID id_;
};

// Defined down here because it needs the complete `FakePavoMonitor`. The monitor is returned
// before its screen is on the desk, and a refused request does not count in `created`.
inline std::unique_ptr<PavoMonitor> FakeComponent::create(int width, int height) {
  if (refusesCreate) return nullptr;
  ++created;
  DisplayID id = nextID++;
  show(id, width, height);
  return std::make_unique<FakePavoMonitor>(*this, id);
}

}  // namespace pavo::testing
