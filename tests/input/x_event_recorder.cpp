/*
 * Puts a window on the X server and turns the input events delivered to it into short text lines
 * that tests can compare. The constructor returns once the window is mapped. After that take()
 * drains the connection's queue through describe(), and takeButtonsAndKeys() filters what take()
 * returns, so either call uses up the motion lines too.
 */
#include "input/x_event_recorder.h"

#include <stdexcept>

namespace pavo::testing {

XEventRecorder::XEventRecorder(int width, int height) : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display for the recorder");
  XSetWindowAttributes attributes{};
  // A window manager leaves an override-redirect window alone, so it is neither moved nor
  // decorated and keeps its corner at 0,0.
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                          KeyReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(display_, window_);
  XEvent event;
  // Mapping is asynchronous. Without this wait, input sent right after construction could reach
  // the server before the window can receive it. StructureNotifyMask above is what makes MapNotify
  // arrive.
  do {
    XNextEvent(display_, &event);
  } while (event.type != MapNotify);
}

XEventRecorder::~XEventRecorder() {
  XCloseDisplay(display_);
}

void XEventRecorder::focus() {
  XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

std::vector<std::string> XEventRecorder::take() {
  XSync(display_, False);
  std::vector<std::string> lines;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    std::string line = describe(event);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> XEventRecorder::takeButtonsAndKeys() {
  std::vector<std::string> lines;
  for (std::string& line : take()) {
    if (line.rfind("motion", 0) != 0) lines.push_back(std::move(line));
  }
  return lines;
}

std::string XEventRecorder::describe(const XEvent& event) const {
  auto at = [](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
  switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
      return (event.type == ButtonPress ? "press " : "release ") +
             std::to_string(event.xbutton.button) + " at " +
             at(event.xbutton.x_root, event.xbutton.y_root);
    case MotionNotify:
      // The state is the one just before the event, so motion counts as held from after the press
      // until the release.
      return "motion " + at(event.xmotion.x_root, event.xmotion.y_root) +
             ((event.xmotion.state & Button1Mask) ? " held 1" : "");
    case KeyPress:
    case KeyRelease:
      return (event.type == KeyPress ? "key press " : "key release ") +
             std::to_string(event.xkey.keycode);
    default:
      return "";
  }
}

}  // namespace pavo::testing
