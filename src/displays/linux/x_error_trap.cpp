#include "displays/linux/x_error_trap.h"

#include <atomic>
#include <mutex>
#include <set>

namespace pavo {

namespace {

thread_local XErrorTrap* activeTrap = nullptr;
std::atomic<XErrorHandler> previousHandler{nullptr};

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

int handleXError(Display* display, XErrorEvent* event) {
  if (activeTrap != nullptr && activeTrap->display_ == display) {
    if (activeTrap->code_ == 0) activeTrap->code_ = event->error_code;
    return 0;
  }
  XErrorHandler previous = previousHandler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(activeTrap) {
  // Installed again for every trap: other code may have put its own handler in since, which
  // then serves the threads without a trap.
  XErrorHandler previous = XSetErrorHandler(handleXError);
  if (previous != handleXError) previousHandler = previous;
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
