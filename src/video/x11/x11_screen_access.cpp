#include "video/x11/x11_screen_access.h"

#include <cstdint>
#include <vector>

#include "video/x11/x11_screen.h"

namespace pavo {

bool X11ScreenAccess::hasScreen() {
  auto screen = X11Screen::open(DisplayRect{0, 0, 1, 1}, false);
  if (!screen) return false;
  std::vector<std::uint8_t> pixel;
  return (*screen)->grab(pixel).has_value();
}

}  // namespace pavo
