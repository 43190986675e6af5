#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "displays/display_server.h"
#include "wire/pavo_error.h"

namespace pavo {

// The picture of one rectangle of the X screen, on a connection of its own, used by one thread
// (the capture queue). XShm when the server offers it, else plain GetImage; XDamage tells when
// the rectangle changed; with `embeddedCursor` the XFixes cursor image is drawn in and a moved
// or reshaped cursor counts as a change.
class X11Screen {
 public:
  static Result<std::unique_ptr<X11Screen>> open(DisplayRect rect, bool embeddedCursor);
  ~X11Screen();
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Waits up to `seconds` for server events (or for `wakeFd` to become readable) and takes
  // them in; true when the picture changed since the last grab.
  bool waitForChange(double seconds, int wakeFd);
  // The current picture as BGRA, `width` * 4 bytes per row. Fails when the server is gone.
  Result<void> grab(std::vector<std::uint8_t>& bgra);
  // The server connection was lost; nothing more will come.
  bool lost() const;

 private:
  struct X;
  explicit X11Screen(std::unique_ptr<X> x, DisplayRect rect, bool embeddedCursor);
  void takeEvents();
  bool damageTouchesRect();
  bool cursorMoved();
  void drawCursor(std::vector<std::uint8_t>& bgra);

  std::unique_ptr<X> x_;
  int left_;
  int top_;
  int width_;
  int height_;
  bool embeddedCursor_;
  bool changed_ = true;  // the first grab always counts
  int cursorX_ = -1;
  int cursorY_ = -1;
};

}  // namespace pavo
