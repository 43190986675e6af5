/*
 * Answers mode questions from a copy of the configuration that the display server last read, so no
 * question goes out on the bus. A display is resolved to its connector, then to the connector's
 * mode list and the scale of its logical monitor, and a display that fails at any step has no
 * modes. Switching edits the copy's current marks and applies it.
 */
#include "displays/gnome/mutter_display_modes.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace pavo {

namespace {

// Mutter derives a mode's scales and the logical monitor's scale alike, but as doubles.
bool sameScale(double a, double b) {
  // The tolerance takes 1.5 and 1.50001 as the same scale, but keeps 1.5 and 1.75 apart.
  return std::abs(a - b) < 1e-4;
}

// The monitor's modes and the scale of its logical monitor.
struct MonitorModes {
  std::string connector;
  const std::vector<MutterMode>* modes = nullptr;
  double scale = 1;
};

std::optional<MonitorModes> find(const MutterConfig& config, const std::string& connector) {
  auto modes = config.modes.find(connector);
  if (modes == config.modes.end()) return std::nullopt;
  for (const MutterLogicalMonitor& logical : config.logicalMonitors) {
    const auto& names = logical.connectors;
    if (std::find(names.begin(), names.end(), connector) != names.end()) {
      // The scale is a divisor later, so one that is not positive becomes 1. The result points
      // into `config`, which must outlive it.
      return MonitorModes{connector, &modes->second, logical.scale > 0 ? logical.scale : 1};
    }
  }
  return std::nullopt;
}

DisplayMode displayMode(const MutterMode& mode, std::size_t index, double scale) {
  // A 3840 by 2160 mode at scale 2 gets a logical size of 1920 by 1080; the first in the list has
  // id 1.
  return {.id = static_cast<std::int32_t>(index + 1),
          .width = mode.width / scale,
          .height = mode.height / scale,
          .pixelWidth = double(mode.width),
          .pixelHeight = double(mode.height),
          .refreshRate = mode.refreshRate,
          .usable = std::any_of(mode.scales.begin(), mode.scales.end(),
                                [scale](double s) { return sameScale(s, scale); })};
}

}  // namespace

std::optional<DisplayMode> MutterDisplayModes::currentMode(DisplayID display) {
  auto connector = displays_.connector(display);
  auto config = displays_.config();
  if (!connector || !config) return std::nullopt;
  auto monitor = find(*config, *connector);
  if (!monitor) return std::nullopt;
  const auto& modes = *monitor->modes;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].current) return displayMode(modes[i], i, monitor->scale);
  }
  return std::nullopt;
}

std::vector<DisplayMode> MutterDisplayModes::allModes(DisplayID display) {
  auto connector = displays_.connector(display);
  auto config = displays_.config();
  if (!connector || !config) return {};
  auto monitor = find(*config, *connector);
  if (!monitor) return {};
  std::vector<DisplayMode> list;
  for (std::size_t i = 0; i < monitor->modes->size(); ++i) {
    list.push_back(displayMode((*monitor->modes)[i], i, monitor->scale));
  }
  return list;
}

bool MutterDisplayModes::setMode(DisplayID display, const DisplayMode& mode) {
  auto connector = displays_.connector(display);
  auto config = displays_.config();
  // The id must be at least 1 before 1 is taken off, since a negative number would wrap to a huge
  // index.
  if (!connector || !config || !find(*config, *connector) || mode.id < 1) return false;
  auto& modes = config->modes[*connector];
  const auto index = static_cast<std::size_t>(mode.id - 1);
  // The list may have changed since `mode` was read from it.
  if (index >= modes.size() || double(modes[index].width) != mode.pixelWidth ||
      double(modes[index].height) != mode.pixelHeight) {
    return false;
  }
  // Exactly one mode ends up marked, because the writer of the call sends the first one marked
  // current.
  for (std::size_t i = 0; i < modes.size(); ++i) modes[i].current = i == index;
  return displays_.apply(*config).has_value();
}

}  // namespace pavo
