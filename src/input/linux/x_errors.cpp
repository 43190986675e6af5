/*
 * Installs, once per process, an Xlib error handler that ignores each error.
 */
#include "input/linux/x_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace pavo {

void tolerateXErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); });
}

}  // namespace pavo
