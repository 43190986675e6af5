#include "x11/x_error_trap.h"

#include <mutex>

namespace pavo {

namespace {

thread_local XErrorTrap* activeTrap = nullptr;

}  // namespace

// Errors on a thread with a trap for that display are the trap's; any other is dropped, since
// a selection owner writes into other clients' windows, which may close at any moment.
int handleXError(Display* display, XErrorEvent* event) {
  if (activeTrap != nullptr && activeTrap->display_ == display && activeTrap->code_ == 0) {
    activeTrap->code_ = event->error_code;
  }
  return 0;
}

void tolerateXErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(handleXError); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(activeTrap) {
  tolerateXErrors();
  activeTrap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  activeTrap = outer_;
}

int XErrorTrap::sync() {
  XSync(display_, False);
  return code_;
}

}  // namespace pavo
