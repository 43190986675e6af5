#include "input/x11/xtest_trust.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pavo {

bool XTestTrust::isTrusted() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  bool present = XTestQueryExtension(display, &event, &error, &major, &minor) == True;
  XCloseDisplay(display);
  return present;
}

}  // namespace pavo
