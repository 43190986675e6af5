#include "e2e/support/screen_painter.h"

#include <X11/Xlib.h>

#include <chrono>

namespace pavo::testing {
namespace {

void drawFrame(Display* display, GC gc, int frame) {
  Window root = DefaultRootWindow(display);
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  constexpr int bars = 16;
  int barWidth = width / bars;
  for (int i = 0; i < bars; ++i) {
    auto shade = static_cast<unsigned long>((i * 16 + frame * 3) % 256);
    XSetForeground(display, gc, shade << 16 | (255 - shade) << 8 | (shade * 7 % 256));
    XFillRectangle(display, root, gc, i * barWidth, 0, unsigned(barWidth), unsigned(height));
  }
  XSetForeground(display, gc, 0xffffff);
  XFillRectangle(display, root, gc, (frame * 13) % width, (frame * 7) % height, 240, 160);
  XFlush(display);
}

}  // namespace

ScreenPainter::ScreenPainter() {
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
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  constexpr auto period = std::chrono::microseconds(1'000'000 / 60);
  auto next = std::chrono::steady_clock::now();
  for (int frame = 0; !stopping_; ++frame) {
    drawFrame(display, gc, frame);
    // Round trip so drawing never runs ahead of the server.
    XSync(display, False);
    next += period;
    std::this_thread::sleep_until(next);
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

}  // namespace pavo::testing
