/*
 * Covers an X screen with a window of its own and reads the stacking order from the server's list
 * of the root's children.
 */
#include "e2e/support/covering_window.h"

#include <X11/Xlib.h>

namespace pavo::testing {

CoveringWindow::CoveringWindow(const std::string& display, int width, int height)
    : display_(XOpenDisplay(display.c_str())) {
  // Without a display window_ stays 0, and the other methods check display_ before they use it.
  if (!display_) return;
  XSetWindowAttributes attributes{};
  // Keeps a window manager from intercepting the mapping.
  attributes.override_redirect = True;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display_, window_);
  // Waits until the server has handled the requests, so the window is mapped when the constructor
  // returns.
  XSync(display_, False);
}

CoveringWindow::~CoveringWindow() {
  if (!display_) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

// The root's children come bottom first.
bool CoveringWindow::isBelow(unsigned long window) const {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!display_ ||
      !XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
    return false;
  }
  // With children {other, ours, theirs} the indexes are 1 and 2, so the answer is true. A window
  // not in the list stays at -1 and gives false.
  int mine = -1;
  int theirs = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == window_) mine = static_cast<int>(i);
    if (children[i] == window) theirs = static_cast<int>(i);
  }
  if (children) XFree(children);
  return mine >= 0 && theirs > mine;
}

}  // namespace pavo::testing
