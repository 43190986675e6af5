/*
 * Opens an X connection, keeps it only if the server has RandR 1.3 or later, and replaces it when
 * it is found lost.
 */
#include "displays/x11/randr_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "x11/x_connection.h"

namespace pavo {

Result<std::unique_ptr<XConnection>> RandrConnection::connect() {
  auto connection = openXDisplay();
  if (!connection) return connection.error();
  Display* display = (*connection)->display();
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 3)) {
    return PavoError{"The X server lacks RandR 1.3."};
  }
  return connection;
}

RandrConnection::RandrConnection() = default;
RandrConnection::~RandrConnection() = default;

// A lost connection is dropped before the retry, and a failed retry leaves null, so the next call
// tries again. Don't keep the pointer between operations: a reconnect replaces the object it came
// from.
Display* RandrConnection::live() {
  if (connection_ && !connection_->lost()) return connection_->display();
  connection_.reset();
  if (auto reconnected = connect()) connection_ = std::move(*reconnected);
  return connection_ ? connection_->display() : nullptr;
}

}  // namespace pavo
