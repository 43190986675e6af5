/*
 * Fits a display into the edge limits of the chosen scale, keeping its aspect ratio up to the
 * rounding.
 */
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

// Chroma is halved both ways, so sides must be even: 1079.9 becomes 1078.
int evenDown(double value) {
  return 2 * static_cast<int>(std::trunc(value / 2));
}

}  // namespace

PixelSize streamSize(StreamScale scale, bool detail, double width, double height,
                     double pixelsPerPoint) {
  EdgeLimits limits = limitsFor(scale, detail);
  double longSide = std::max(width, height);
  double shortSide = std::min(width, height);
  // The tightest limit wins: 2560 x 1440 points at high without detail gives 0.75, so 1920 x 1080.
  double factor =
      std::min({pixelsPerPoint, limits.shortEdge / shortSide, limits.longEdge / longSide});
  return {evenDown(width * factor), evenDown(height * factor)};
}

}  // namespace pavo
