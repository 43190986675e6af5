#include "x11/x_error_trap.h"

#include <mutex>
#include <set>

namespace pavo {

namespace {

thread_local XErrorTrap* activeTrap = nullptr;

void markLost(Display*, void* flag) {
  *static_cast<bool*>(flag) = true;
}

std::mutex survivorsMutex;
std::set<Display*> survivors;  // guarded by survivorsMutex
XIOErrorHandler previousIOHandler = nullptr;
std::once_flag ioInstalled;

// Xlib's own handler ends the process; for our connections returning lets the exit handler
// mark the display lost instead.
int handleIOError(Display* display) {
  {
    std::lock_guard lock(survivorsMutex);
    if (survivors.count(display) != 0) return 0;
  }
  return previousIOHandler != nullptr ? previousIOHandler(display) : 0;
}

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

void survivesConnectionLoss(Display* display, bool* lost) {
  std::call_once(ioInstalled, [] { previousIOHandler = XSetIOErrorHandler(handleIOError); });
  {
    std::lock_guard lock(survivorsMutex);
    survivors.insert(display);
  }
  XSetIOErrorExitHandler(display, markLost, lost);
}

void closeSurvivingDisplay(Display* display) {
  {
    std::lock_guard lock(survivorsMutex);
    survivors.erase(display);
  }
  XCloseDisplay(display);
}

}  // namespace pavo
