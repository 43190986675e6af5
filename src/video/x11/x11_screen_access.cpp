/*
 * Finds out by trying: a failed open, a failed grab and an empty grab all give false.
 */
#include "video/x11/x11_screen_access.h"

#include "video/x11/x11_screen.h"

namespace pavo {

bool X11ScreenAccess::hasScreen() {
  auto screen = X11Screen::open(0, DisplayRect{0, 0, 1, 1}, false);
  if (!screen) return false;
  auto pixel = (*screen)->grab();
  return pixel && pixel->has_value();
}

}  // namespace pavo
