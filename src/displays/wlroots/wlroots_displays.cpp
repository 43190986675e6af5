/*
 * Answers questions about displays from the outputs as they are listed at that moment. Each query
 * starts from listed(), which reads the outputs anew, drops those without a size and pairs the
 * rest with their ids. A display that has gone therefore gives an empty answer at the next call,
 * while its id stays reserved for its name.
 */
#include "displays/wlroots/wlroots_displays.h"

#include <algorithm>

#include "displays/screen_name.h"

namespace pavo {

WlrootsDisplayServer::WlrootsDisplayServer(WaylandConnection& connection)
    : connection_(connection), outputs_(connection) {}

DisplayID WlrootsDisplayServer::idFor(const std::string& name) {
  // A known name keeps its entry, so an output that returns gets its old id: DP-1 stays 1 after
  // HDMI-A-1 took 2. Counting starts at 1, which leaves 0 to mean no display in mainDisplay.
  auto [it, added] = ids_.try_emplace(name, nextID_);
  if (added) ++nextID_;
  return it->second;
}

std::vector<std::pair<DisplayID, WaylandOutput>> WlrootsDisplayServer::listed() {
  std::vector<std::pair<DisplayID, WaylandOutput>> displays;
  for (auto& output : outputs_.list()) {
    if (output.width <= 0 || output.height <= 0) continue;
    // std::move only casts here; the output is moved inside emplace_back, after idFor has read its
    // name.
    displays.emplace_back(idFor(output.name), std::move(output));
  }
  return displays;
}

DisplayID WlrootsDisplayServer::mainDisplay() {
  auto displays = listed();
  if (displays.empty()) return 0;
  for (const auto& [id, output] : displays) {
    if (output.x == 0 && output.y == 0) return id;
  }
  return displays.front().first;
}

std::vector<DisplayID> WlrootsDisplayServer::activeDisplays() {
  std::vector<DisplayID> ids;
  for (const auto& entry : listed()) ids.push_back(entry.first);
  return ids;
}

bool WlrootsDisplayServer::isActive(DisplayID display) {
  return output(display).has_value();
}

std::optional<WaylandOutput> WlrootsDisplayServer::output(DisplayID display) {
  for (auto& [id, output] : listed()) {
    if (id == display) return std::move(output);
  }
  return std::nullopt;
}

std::optional<DisplayRect> WlrootsDisplayServer::bounds(DisplayID display) {
  auto found = output(display);
  if (!found) return std::nullopt;
  return DisplayRect{double(found->x), double(found->y), double(found->width),
                     double(found->height)};
}

std::string WlrootsDisplayServer::name(DisplayID display) {
  auto found = output(display);
  return found ? screenName({}, found->name) : std::string();
}

std::optional<DisplayRect> WlrootsDisplayServer::layoutBounds() {
  auto displays = listed();
  if (displays.empty()) return std::nullopt;
  // Starts at the first output's corner, since 0,0 may lie outside the layout. 1920x1080 at 0,0
  // with 1280x1024 at -1280,0 gives x -1280, width 3200 and height 1080.
  int left = displays.front().second.x, top = displays.front().second.y;
  int right = left, bottom = top;
  for (const auto& [id, o] : displays) {
    left = std::min(left, o.x);
    top = std::min(top, o.y);
    right = std::max(right, o.x + o.width);
    bottom = std::max(bottom, o.y + o.height);
  }
  return DisplayRect{double(left), double(top), double(right - left), double(bottom - top)};
}

}  // namespace pavo
