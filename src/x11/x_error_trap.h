#pragma once

#include <X11/Xlib.h>

namespace pavo {

// Makes X protocol errors non-fatal for the whole process, in place of Xlib's default handler,
// which ends it. Safe to call from any thread, any number of times.
void tolerateXErrors();

// Catches the X protocol errors of the calling thread on `display` while it lives; errors
// without a trap are dropped.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far; the first error code, or 0.
  int sync();

 private:
  Display* display_;
  XErrorTrap* outer_;
  int code_ = 0;

  friend int handleXError(Display*, XErrorEvent*);
};

}  // namespace pavo
