/*
 * Draws a moving picture on a thread of its own until the destructor sets the flag and joins.
 */
#include "e2e/support/screen_painter.h"

#include <X11/Xlib.h>

#include <chrono>

#include "support/moving_picture.h"

namespace pavo::testing {

ScreenPainter::ScreenPainter() {
  // Opens the display once as a test, so without one no thread starts and running() is false.
  if (Display* probe = XOpenDisplay(nullptr)) {
    XCloseDisplay(probe);
    thread_ = std::thread([this] { paint(); });
  }
}

ScreenPainter::~ScreenPainter() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void ScreenPainter::paint() {
  MovingPicture picture;
  if (!picture.connected()) return;
  constexpr auto period = std::chrono::microseconds(1'000'000 / 60);
  auto next = std::chrono::steady_clock::now();
  while (!stopping_) {
    picture.step();
    // Round trip so drawing never runs ahead of the server.
    picture.sync();
    // Counts from the planned time, not from now, so a late frame shortens the next sleep and the
    // rate holds.
    next += period;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace pavo::testing
