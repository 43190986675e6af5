#pragma once

#include <memory>

#include "runtime/main_loop.h"

namespace pavo {

// The handle of a job that ends with one completion on the main loop: a display switch, a
// capture start, a display wait. Copies share one job. Main thread only.
//
// Every job that hands one out keeps two rules:
// - Its completion never runs before the call that returned the handle has returned, so the
//   caller may store the handle first. A job that knows its result at once posts it (`post`).
// - After `cancel()` its completion never runs. Cancelling is idempotent, and cancelling a job
//   that has completed changes nothing.
// Destroying a handle does not cancel: an owner that no longer wants the result cancels, and
// an owner that goes away is left alone by completions that hold it weakly.
class Task {
 public:
  // No job.
  Task() = default;
  // A job under way.
  static Task make() { return Task(std::make_shared<State>()); }

  explicit operator bool() const { return state_ != nullptr; }
  void cancel() {
    if (state_) state_->cancelled = true;
  }
  bool isCancelled() const { return state_ && state_->cancelled; }

  // Runs `completion` on `loop` later, unless the task is cancelled by then.
  void post(MainLoop& loop, MainLoop::Task completion) const {
    loop.post([state = state_, completion = std::move(completion)] {
      if (!state || !state->cancelled) completion();
    });
  }

 private:
  struct State {
    bool cancelled = false;
  };
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace pavo
