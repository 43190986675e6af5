#include "video/stream_sizing.h"

#include <algorithm>
#include <cmath>

namespace pavo {
namespace {

struct EdgeLimits {
  double longEdge;
  double shortEdge;
};

EdgeLimits limitsFor(StreamScale scale, bool detail) {
  switch (scale) {
    case StreamScale::high:
      return detail ? EdgeLimits{3072, 2304} : EdgeLimits{1920, 1440};
    case StreamScale::medium:
      return {1536, 1152};
    case StreamScale::low:
      return {1152, 864};
  }
  return {1920, 1440};
}

int evenDown(double value) {
  return 2 * static_cast<int>(std::trunc(value / 2));
}

constexpr int smallestSide = 200;
constexpr int largestSide = 8192;

}  // namespace

PixelSize streamSize(StreamScale scale, bool detail, double width, double height,
                     double pixelsPerPoint) {
  EdgeLimits limits = limitsFor(scale, detail);
  double longSide = std::max(width, height);
  double shortSide = std::min(width, height);
  double factor =
      std::min({pixelsPerPoint, limits.shortEdge / shortSide, limits.longEdge / longSide});
  return {evenDown(width * factor), evenDown(height * factor)};
}

std::optional<LogicalSize> logicalSize(int width, int height) {
  if (width < smallestSide || width > largestSide || height < smallestSide ||
      height > largestSide) {
    return std::nullopt;
  }
  double aspect = std::clamp(static_cast<double>(width) / height, 0.5, 2.5);
  double target = std::max({1.5 * width, 640 * aspect, 800.0});
  double logical = std::min({target, 1920.0, 1920 * aspect});
  return LogicalSize{2 * std::round(logical / 2), 2 * std::round(logical / aspect / 2)};
}

}  // namespace pavo
