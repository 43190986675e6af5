/*
 * Opens a new X connection on each call and queries XTest there, so the answer reflects the
 * server's current state.
 */
#include "input/x11/xtest_trust.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "x11/x_connection.h"

namespace pavo {

bool XTestTrust::isTrusted() {
  auto connection = openXDisplay();
  if (!connection) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension((*connection)->display(), &event, &error, &major, &minor) == True;
}

}  // namespace pavo
