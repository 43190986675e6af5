#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace pavo::testing {

// A window over the whole test screen that notes the pointer and keyboard events it receives,
// one line each ("press 1 at 639,399", "motion 10,10 held 1", "key press 36"). It has its own
// X connection, so it sees what the server delivered, not what the program meant to send.
class XEventRecorder {
 public:
  XEventRecorder(int width, int height);
  ~XEventRecorder();
  XEventRecorder(const XEventRecorder&) = delete;
  XEventRecorder& operator=(const XEventRecorder&) = delete;

  // Gives the window the keyboard focus.
  void focus();
  // Events delivered so far and not taken yet. A round trip first, so everything the server
  // did before the call has arrived.
  std::vector<std::string> take();
  // take() without the motion lines.
  std::vector<std::string> takeButtonsAndKeys();

 private:
  std::string describe(const XEvent& event) const;

  Display* display_;
  Window window_;
};

}  // namespace pavo::testing
