#pragma once

#include <cstdint>

namespace pavo {

// Turns pixel scroll deltas into whole wheel clicks, carrying the remainder to the next delta.
// Signs follow the Mac: positive vertical scrolls up, positive horizontal scrolls left.
class WheelAccumulator {
 public:
  struct Clicks {
    int up = 0;    // negative: down
    int left = 0;  // negative: right
    bool operator==(const Clicks&) const = default;
  };

  // A wheel click of an X toolkit scrolls about three lines (GTK and Qt both), and a Mac line
  // is about 10 pixels, so 40 pixels make one click: a slow swipe still moves the page, and a
  // fling does not race past where the viewer's finger would have taken it on a Mac.
  static constexpr double pixelsPerClick = 40.0;

  Clicks add(std::int32_t vertical, std::int32_t horizontal);

 private:
  static int take(double& pending, std::int32_t pixels);

  double pendingUp_ = 0;
  double pendingLeft_ = 0;
};

}  // namespace pavo
