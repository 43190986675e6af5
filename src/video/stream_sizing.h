#pragma once

#include "displays/monitor_sizing.h"
#include "wire/control.h"

namespace pavo {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The stream's pixel size for a display of `width` x `height` points. `pixelsPerPoint` caps the
// factor: 2 where a display has two pixels per point, 1 on X11, so a capture is never larger
// than the display's own pixels.
PixelSize streamSize(StreamScale scale, bool detail, double width, double height,
                     double pixelsPerPoint = 2);

}  // namespace pavo
