#include "displays/gnome/mutter_display_modes.h"

namespace pavo {

std::optional<DisplayMode> MutterDisplayModes::currentMode(DisplayID display) {
  auto monitor = displays_.monitor(display);
  if (!monitor) return std::nullopt;
  return DisplayMode{.id = 1,
                     .width = monitor->bounds.width,
                     .height = monitor->bounds.height,
                     .pixelWidth = double(monitor->pixelWidth),
                     .pixelHeight = double(monitor->pixelHeight),
                     .refreshRate = 0,
                     .usable = true};
}

std::vector<DisplayMode> MutterDisplayModes::allModes(DisplayID display) {
  auto current = currentMode(display);
  if (!current) return {};
  return {*current};
}

}  // namespace pavo
