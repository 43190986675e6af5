#pragma once

#include <string>

struct _XDisplay;

namespace pavo::testing {

// A plain window of the test's own over the whole screen of an X display, mapped on top (no
// window manager needed), to see whether another window gets raised above it.
class CoveringWindow {
 public:
  CoveringWindow(const std::string& display, int width, int height);
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;

  bool open() const { return display_ != nullptr; }
  // Whether the top-level `window` is stacked above this one.
  bool isBelow(unsigned long window) const;

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace pavo::testing
