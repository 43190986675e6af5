#include "x11/x_connection.h"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

#include "x11/x_error_trap.h"

namespace pavo {

namespace {

// The connections that survive a loss. Xlib's I/O error handler is one for the process and
// may run on any thread that uses a display, so the set is shared and locked. A multiset: a
// closed display's address may come back from another thread's XOpenDisplay before the
// closing thread has taken its own entry out.
std::mutex survivorsMutex;
std::multiset<Display*> survivors;  // guarded by survivorsMutex
std::atomic<XIOErrorHandler> previousIOHandler = nullptr;

// Xlib's own handler prints and ends the process; for our connections returning lets the
// per-display exit handler mark the connection lost instead.
int handleIOError(Display* display) {
  {
    std::lock_guard lock(survivorsMutex);
    if (survivors.count(display) != 0) return 0;
  }
  XIOErrorHandler previous = previousIOHandler.load();
  return previous != nullptr ? previous(display) : 0;
}

void installIOHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] { previousIOHandler = XSetIOErrorHandler(handleIOError); });
}

}  // namespace

Result<std::unique_ptr<XConnection>> openXDisplay() {
  tolerateXErrors();
  installIOHandler();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return PavoError{"Couldn’t open the X display."};
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {
  {
    std::lock_guard lock(survivorsMutex);
    survivors.insert(display_);
  }
  XSetIOErrorExitHandler(display_, markLost, this);
}

// Taken out of the set only once closed: closing a connection whose loss nobody noticed yet
// still meets the loss.
XConnection::~XConnection() {
  XCloseDisplay(display_);
  std::lock_guard lock(survivorsMutex);
  survivors.erase(survivors.find(display_));
}

void XConnection::markLost(Display*, void* connection) {
  static_cast<XConnection*>(connection)->lost_ = true;
}

}  // namespace pavo
