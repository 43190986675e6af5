#pragma once

#include <memory>
#include <optional>

#include "displays/display_server.h"
#include "video/linux/frame_converter.h"
#include "wire/pavo_error.h"

namespace pavo {

// The picture of one RandR output's rectangle of the X screen, on a connection of its own, used
// by one thread (the capture queue). XDamage tells when the rectangle changed; with
// `embeddedCursor` the XFixes cursor image is drawn in and a moved or reshaped cursor counts as
// a change. A mode switch or move of the output is taken in its stride: the rectangle is read
// again and the image made anew at the new size; while the output is switched off there is
// nothing to grab. Output 0 stands for a fixed rectangle.
class X11Screen {
 public:
  static Result<std::unique_ptr<X11Screen>> open(DisplayID output, DisplayRect rect,
                                                 bool embeddedCursor);
  ~X11Screen();
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  // Waits up to `seconds` for server events (or for `wakeFd` to become readable) and takes
  // them in; true when the picture changed since the last call (the first call always says
  // so) and there is one to grab.
  bool waitForChange(double seconds, int wakeFd);
  // Takes in the server events already received, without waiting or asking for the pointer;
  // true when they changed the picture.
  bool takeQueuedChange();
  // The current picture, valid until the next grab; none when the output changed under the
  // grab or is off (a later change brings it back). Fails when the server is gone or refuses a
  // rectangle that is still the output's.
  Result<std::optional<BgraPicture>> grab();
  // The server connection was lost; nothing more will come.
  bool lost() const;

 private:
  struct X;
  // The rectangle's size now.
  int width() const;
  int height() const;
  X11Screen(std::unique_ptr<X> x, DisplayID output, DisplayRect rect, bool embeddedCursor);
  void takeEvents();
  bool takeChange();
  bool damageTouchesRect();
  void followOutput();
  bool cursorMoved();
  // Fetches the cursor's image when a change of shape dropped it.
  void loadCursor();
  // The rows the cursor covers at its shape and place now.
  RowSpan cursorRowsNow();
  void drawCursor();

  std::unique_ptr<X> x_;
  DisplayID output_;
  std::optional<DisplayRect> rect_;  // none while the output is off
  bool embeddedCursor_;
  bool changed_ = true;  // the first picture always counts
  bool reconfigured_ = false;
  std::optional<RowSpan> damaged_;  // rows to read again; none: all (the first read too)
  RowSpan cursorRows_;              // where the cursor was drawn into the image
  int cursorX_ = -1;
  int cursorY_ = -1;
};

}  // namespace pavo
