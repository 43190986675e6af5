/*
 * Paints frames straight onto the X root window, using a graphics context that lives as long as
 * the connection. A frame counter drives both the bar colours and the box position, so successive
 * steps differ. Without a display, stepping and syncing do nothing.
 */
#include "support/moving_picture.h"

#include <X11/Xlib.h>

namespace pavo::testing {

MovingPicture::MovingPicture() : display_(XOpenDisplay(nullptr)) {
  if (display_ != nullptr) gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
}

MovingPicture::~MovingPicture() {
  if (display_ == nullptr) return;
  // The context belongs to the connection, so it has to go first.
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

void MovingPicture::step() {
  if (display_ == nullptr) return;
  Window root = DefaultRootWindow(display_);
  int width = DisplayWidth(display_, DefaultScreen(display_));
  int height = DisplayHeight(display_, DefaultScreen(display_));
  constexpr int bars = 16;
  int barWidth = width / bars;
  for (int i = 0; i < bars; ++i) {
    // Bar 1 of frame 0 has shade 16, giving red 16, green 239 and blue 112; each frame adds 3,
    // wrapping at 256.
    auto shade = static_cast<unsigned long>((i * 16 + frame_ * 3) % 256);
    XSetForeground(display_, gc_, shade << 16 | (255 - shade) << 8 | (shade * 7 % 256));
    XFillRectangle(display_, root, gc_, i * barWidth, 0, unsigned(barWidth), unsigned(height));
  }
  XSetForeground(display_, gc_, 0xffffff);
  XFillRectangle(display_, root, gc_, (frame_ * 13) % width, (frame_ * 7) % height, 240, 160);
  XFlush(display_);
  ++frame_;
}

void MovingPicture::sync() {
  if (display_ != nullptr) XSync(display_, False);
}

}  // namespace pavo::testing
