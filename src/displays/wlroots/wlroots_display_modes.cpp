/*
 * Turns an output's sizes into display modes and sends a chosen size to the compositor. Both
 * queries read the output through displays_ at the time of the call, so a display that is no
 * longer listed gives an empty result. Setting a mode goes through heads_ and is judged by reading
 * the output again.
 */
#include "displays/wlroots/wlroots_display_modes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pavo {

namespace {

// The sizes a custom mode is offered in.
constexpr std::array<std::pair<int, int>, 14> commonSizes = {{
    {1024, 768},
    {1280, 720},
    {1280, 800},
    {1280, 1024},
    {1366, 768},
    {1440, 900},
    {1600, 900},
    {1600, 1200},
    {1680, 1050},
    {1920, 1080},
    {1920, 1200},
    {2560, 1440},
    {2560, 1600},
    {3840, 2160},
}};

DisplayMode modeOf(const WaylandOutput& output, int width, int height) {
  // Pixels per point as the output stands now, used for every size: 3840 pixels over 1920 points
  // is scale 2, so 2560x1440 becomes 1280x720 points with id 167773600. No width or no pixels
  // counts as scale 1, which keeps the divisions below defined.
  double scale = output.width > 0 ? double(output.pixelWidth) / output.width : 1.0;
  if (scale <= 0) scale = 1.0;
  return DisplayMode{.id = std::int32_t((width << 16) | height),
                     .width = width / scale,
                     .height = height / scale,
                     .pixelWidth = double(width),
                     .pixelHeight = double(height),
                     .refreshRate = output.refreshMilliHertz / 1000.0};
}

}  // namespace

std::vector<DisplayMode> WlrootsDisplayModes::allModes(DisplayID display) {
  auto output = displays_.output(display);
  if (!output) return {};
  std::vector<DisplayMode> modes;
  auto current = std::pair(output->pixelWidth, output->pixelHeight);
  // At 1500x1000 the list has 15 entries, that size first; at 1920x1080 it has the table's 14 in
  // table order.
  if (std::find(commonSizes.begin(), commonSizes.end(), current) == commonSizes.end()) {
    modes.push_back(modeOf(*output, current.first, current.second));
  }
  for (auto [width, height] : commonSizes) modes.push_back(modeOf(*output, width, height));
  return modes;
}

std::optional<DisplayMode> WlrootsDisplayModes::currentMode(DisplayID display) {
  auto output = displays_.output(display);
  if (!output) return std::nullopt;
  return modeOf(*output, output->pixelWidth, output->pixelHeight);
}

bool WlrootsDisplayModes::setMode(DisplayID display, const DisplayMode& mode) {
  auto output = displays_.output(display);
  if (!output || !heads_.available()) return false;
  OutputModeRequest request{.name = output->name,
                            .width = int(mode.pixelWidth),
                            .height = int(mode.pixelHeight),
                            .refreshMilliHertz = 0};
  if (!heads_.apply(request, displays_.outputs().list())) return false;
  // An accepted configuration is not enough: the output, read anew, must have the requested pixel
  // size.
  auto now = displays_.output(display);
  return now && now->pixelWidth == request.width && now->pixelHeight == request.height;
}

}  // namespace pavo
