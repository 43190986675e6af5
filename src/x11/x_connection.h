#pragma once

#include <atomic>
#include <memory>

#include "wire/pavo_error.h"

struct _XDisplay;

namespace pavo {

// What a call on a lost X connection reports.
inline constexpr char xConnectionLost[] = "The X server connection was lost.";

// One connection to the X display named by DISPLAY. Xlib ends the whole process when a server
// goes away; a connection of ours is only marked lost instead, after which Xlib returns from
// every call on it at once with nothing. Its owner then stops using it and opens a new one
// when it next needs the server. One thread uses the display; `lost` may be read from any.
class XConnection {
 public:
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return display_; }
  // Never goes back to false. Ask before each use: on a lost connection a call that waits for
  // an event (XNextEvent on an empty queue, XIfEvent) crashes or hangs, and requests pile up in
  // a buffer that no longer drains until the next one crashes.
  bool lost() const { return lost_.load(); }

 private:
  explicit XConnection(_XDisplay* display);
  static void markLost(_XDisplay* display, void* connection);

  _XDisplay* display_;
  std::atomic<bool> lost_ = false;

  friend Result<std::unique_ptr<XConnection>> openXDisplay();
};

// The program's one way to open the X display. Fails with "Couldn’t open the X display."
Result<std::unique_ptr<XConnection>> openXDisplay();

}  // namespace pavo
