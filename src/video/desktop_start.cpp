/*
 * Keeps one start's completion from the moment it is accepted until that start ends. The display
 * wait leads to the launch or to an error; finish, forget, abandoned and stop each empty
 * completion_, so the caller hears at most one outcome.
 */
#include "video/desktop_start.h"

#include <utility>

namespace pavo {

Task DesktopStart::start(DisplayID display, Desktop::StartCompletion completion, Launch launch) {
  Task task = Task::make();
  if (stopped_ || completion_) {
    cancelLater(std::move(completion), task);
    return task;
  }
  completion_ = std::move(completion);
  task_ = task;
  // The wait goes with this object, so it never calls back into a gone one.
  wait_.start(display, task, [this, launch = std::move(launch)](Result<DisplayRect> found) {
    if (!found) return finish(found.error());
    launch(*found);
  });
  return task;
}

void DesktopStart::finish(Result<void> outcome) {
  // Emptied before the call, so underWay() is already false inside the completion and a later stop
  // has nothing left to cancel.
  auto completion = std::exchange(completion_, nullptr);
  if (completion && !task_.isCancelled()) completion(std::move(outcome));
}

bool DesktopStart::abandoned() {
  if (!task_.isCancelled()) return false;
  forget();
  return true;
}

void DesktopStart::stop() {
  stopped_ = true;
  wait_.cancel();
  if (auto completion = std::exchange(completion_, nullptr)) cancelLater(completion, task_);
}

void DesktopStart::cancelLater(Desktop::StartCompletion completion, const Task& task) {
  task.post(loop_, [alive = std::weak_ptr<char>(alive_), completion = std::move(completion)] {
    if (alive.lock()) completion(startCancelled);
  });
}

}  // namespace pavo
