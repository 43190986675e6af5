/*
 * Turns a viewport into an even-sided desktop size, with the aspect ratio held to 0.5–2.5 and
 * neither side above 1920.
 */
#include "displays/monitor_sizing.h"

#include <algorithm>
#include <cmath>

namespace pavo {
namespace {

constexpr int smallestSide = 200;
constexpr int largestSide = 8192;

}  // namespace

std::optional<LogicalSize> logicalSize(int width, int height) {
  if (width < smallestSide || width > largestSide || height < smallestSide ||
      height > largestSide) {
    return std::nullopt;
  }
  double aspect = std::clamp(static_cast<double>(width) / height, 0.5, 2.5);
  double target = std::max({1.5 * width, 640 * aspect, 800.0});
  // For 400 × 800 the aspect is 0.5 and the target 800, giving 800 × 1600.
  double logical = std::min({target, 1920.0, 1920 * aspect});
  return LogicalSize{2 * std::round(logical / 2), 2 * std::round(logical / aspect / 2)};
}

}  // namespace pavo
