/*
 * Keeps a set of displays in memory and answers both display interfaces from it, so a move made
 * through one shows up in the other. Tests edit the public fields directly; moveOrigins() changes
 * the same `screens` map and can change which display is the main one. Further fields record
 * listings and moves, or make a call fail.
 */
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_layout.h"
#include "displays/display_server.h"

namespace pavo::testing {

struct FakeScreen {
  DisplayRect bounds;
  std::string name;
  std::optional<DisplayIdentity> identity;
  bool mirrored = false;
};

// The displays of a pretend machine, as the window system shows and lays them out: one main
// screen unless a test changes `screens`. A display can be active before it is listed, as a
// just-created one is.
class FakeDisplayServer final : public DisplayServer, public DisplayLayout {
 public:
  static constexpr DisplayID mainID = 1;

  FakeDisplayServer() = default;
  // Replaces the default screen, so the machine has the given one alone, with an empty name
  // instead of "Built-in".
  explicit FakeDisplayServer(DisplayRect main) : screens{{mainID, {main, "", std::nullopt}}} {}

  std::map<DisplayID, FakeScreen> screens = {
      {mainID, {{0, 0, 1512, 982}, "Built-in", std::nullopt}}};
  DisplayID primary = mainID;
  std::optional<DisplayPoint> cursor;
  // isActive() finds these IDs while activeDisplays() leaves them out.
  std::vector<DisplayID> activeButUnlisted;
  int listings = 0;
  std::vector<std::vector<DisplayOrigin>> moves;
  bool refusesMoves = false;
  bool unreadable = false;

  // Falls back to the lowest ID when the primary screen has been removed, and to 0 when there is
  // no screen.
  DisplayID mainDisplay() override {
    if (screens.contains(primary)) return primary;
    return screens.empty() ? 0 : screens.begin()->first;
  }
  std::vector<DisplayID> activeDisplays() override {
    ++listings;
    std::vector<DisplayID> ids;
    for (const auto& [id, screen] : screens) ids.push_back(id);
    return ids;
  }
  bool isActive(DisplayID id) override {
    return screens.contains(id) || std::ranges::count(activeButUnlisted, id) != 0;
  }
  std::optional<DisplayRect> bounds(DisplayID id) override {
    auto found = screens.find(id);
    if (found == screens.end()) return std::nullopt;
    return found->second.bounds;
  }
  std::optional<DisplayPoint> cursorPosition() override { return cursor; }
  std::string name(DisplayID id) override {
    auto found = screens.find(id);
    return found == screens.end() ? std::string() : found->second.name;
  }

  std::optional<DisplayIdentity> identity(DisplayID id) override {
    auto found = screens.find(id);
    return found == screens.end() ? std::nullopt : found->second.identity;
  }
  bool isMirrored(DisplayID id) override {
    auto found = screens.find(id);
    return found != screens.end() && found->second.mirrored;
  }
  // Goes through activeDisplays(), so a successful call raises `listings` too; an unreadable one
  // does not.
  std::optional<std::vector<DisplayID>> onlineDisplays() override {
    if (unreadable) return std::nullopt;
    return activeDisplays();
  }
  // The request is recorded before a refusal, so `moves` holds refused ones as well. The display
  // placed at (0, 0) becomes the main one.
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

  // Starts from 0, so the result is not negative. A 1512-wide screen at 0 and a 951-wide one at
  // 1512 give 2463.
  double rightEdge() const {
    double right = 0;
    for (const auto& [id, screen] : screens) {
      right = std::max(right, screen.bounds.x + screen.bounds.width);
    }
    return right;
  }
};

}  // namespace pavo::testing
