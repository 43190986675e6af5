#include "input/wheel_accumulator.h"

#include <cmath>

namespace pavo {

WheelAccumulator::Clicks WheelAccumulator::add(std::int32_t vertical, std::int32_t horizontal) {
  return Clicks{take(pendingUp_, vertical), take(pendingLeft_, horizontal)};
}

int WheelAccumulator::take(double& pending, std::int32_t pixels) {
  // Turning back drops what was left over from the other direction.
  if ((pixels > 0 && pending < 0) || (pixels < 0 && pending > 0)) pending = 0;
  pending += pixels;
  double clicks = std::trunc(pending / pixelsPerClick);
  pending -= clicks * pixelsPerClick;
  return static_cast<int>(clicks);
}

}  // namespace pavo
