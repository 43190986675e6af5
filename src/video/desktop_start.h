#pragma once

#include <memory>

#include "displays/display_server.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "video/desktop.h"
#include "video/display_wait.h"
#include "wire/pavo_error.h"

namespace pavo {

// How a `Desktop` starts, whatever captures it: the display wait, one start at a time, a
// refused start and the one a stop ends hearing `startCancelled` later (so an owner that starts
// or stops from inside a callback is not re-entered), and nothing heard once the task is
// cancelled or the desktop is gone. Main thread only; the desktop owns one.
class DesktopStart {
 public:
  // Starts the capture of the display, now listed at `rect`.
  using Launch = std::function<void(DisplayRect rect)>;

  DesktopStart(MainLoop& loop, DisplayServer& displays) : loop_(loop), wait_(loop, displays) {}

  // Waits for `display` and launches its capture; a display that does not come finishes the
  // start with the wait's error.
  Task start(DisplayID display, Desktop::StartCompletion completion, Launch launch);
  // Ends the start under way with `outcome`, unless its task was cancelled.
  void finish(Result<void> outcome);
  // Nobody hears of the start under way any more.
  void forget() { completion_ = nullptr; }
  // After this every start is refused; the one under way ends with `startCancelled`.
  void stop();

  bool underWay() const { return completion_ != nullptr; }
  // True when the start's task was cancelled: nobody hears of it any more, and what it
  // launched is to be stopped again.
  bool abandoned();
  bool stopped() const { return stopped_; }

 private:
  void cancelLater(Desktop::StartCompletion completion, const Task& task);

  MainLoop& loop_;
  DisplayWait wait_;
  Desktop::StartCompletion completion_;  // while a start is under way
  Task task_;
  bool stopped_ = false;
  std::shared_ptr<char> alive_ =
      std::make_shared<char>();  // posted completions run only while held
};

}  // namespace pavo
