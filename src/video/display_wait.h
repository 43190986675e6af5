#pragma once

#include <functional>
#include <memory>

#include "displays/display_server.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "wire/pavo_error.h"

namespace pavo {

// Waits for a display that has just appeared (a new virtual display, a reconfigured screen) to
// be listed, looking again after 80, 160, 320 and 640 ms. A display that is not active is not
// waited for. Main thread; destroying the wait cancels it without calling `done`.
class DisplayWait {
 public:
  using Done = std::function<void(Result<DisplayRect>)>;

  DisplayWait(MainLoop& loop, DisplayServer& displays) : loop_(loop), displays_(displays) {}

  // `done` gets the display's bounds or "No active display.", after `start` returned. The wait
  // is part of `task`: once that is cancelled it stops and `done` never runs.
  void start(DisplayID display, Task task, Done done);
  void cancel();

 private:
  void look(std::size_t attempt);
  bool listed() const;

  MainLoop& loop_;
  DisplayServer& displays_;
  DisplayID display_ = 0;
  Task task_;
  Done done_;
  Timer timer_;
  std::shared_ptr<char> firstLook_;  // the posted first look runs only while this one is held
};

}  // namespace pavo
