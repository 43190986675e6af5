/*
 * Asks the X server for the pointer's root-window position.
 */
#include "x11/x_pointer.h"

#include <X11/Xlib.h>

namespace pavo {

std::optional<DisplayPoint> queryPointer(_XDisplay* display) {
  // XQueryPointer fills all of these; only its return value, `x` and `y` are used.
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                     &mask)) {
    return std::nullopt;
  }
  return DisplayPoint{double(x), double(y)};
}

}  // namespace pavo
