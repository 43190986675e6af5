/*
 * Runs posted tasks, descriptor watches and timers on the caller's thread against a simulated
 * clock. Only `advance` fires timers, jumping the clock from one due time to the next and draining
 * other work in between; `runUntil` waits in real time and leaves the clock alone. Posting takes
 * the mutex because it may come from other threads, while timers and watches are unguarded and
 * belong to the loop's own thread.
 */
#include "support/virtual_main_loop.h"

#include <poll.h>

#include <chrono>

namespace pavo::testing {

struct VirtualMainLoop::Entry final : Timer::Source {
  Task task;
  double interval = 0;  // 0 for one-shot timers
  bool cancelled = false;
  // Cancelling only sets a flag; `advance` drops the entry on its next sweep, so a task may cancel
  // timers while the loop is working.
  void cancel() override { cancelled = true; }
};

struct VirtualMainLoop::Watch final : Timer::Source {
  int fd = -1;
  Task task;
  bool cancelled = false;
  void cancel() override { cancelled = true; }
};

void VirtualMainLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

Timer VirtualMainLoop::after(double seconds, Task task) {
  auto entry = std::make_shared<Entry>();
  entry->task = std::move(task);
  timers_.emplace(now_.load() + seconds, entry);
  return Timer(entry);
}

Timer VirtualMainLoop::every(double seconds, Task task) {
  auto entry = std::make_shared<Entry>();
  entry->task = std::move(task);
  entry->interval = seconds;
  timers_.emplace(now_.load() + seconds, entry);
  return Timer(entry);
}

Timer VirtualMainLoop::watchReadable(int fd, Task task) {
  auto watch = std::make_shared<Watch>();
  watch->fd = fd;
  watch->task = std::move(task);
  watches_.push_back(watch);
  return Timer(watch);
}

bool VirtualMainLoop::runPosted() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  // Tasks run with the mutex released, so they can post; what they post waits for the next round.
  for (auto& task : batch) task();
  return !batch.empty();
}

bool VirtualMainLoop::runWatches() {
  std::erase_if(watches_, [](const auto& watch) { return watch->cancelled; });
  bool ran = false;
  // Iterating over a copy lets a task add watches without invalidating the loop, and the check
  // below skips one cancelled earlier in this pass.
  for (auto watch : std::vector(watches_)) {
    if (watch->cancelled) continue;
    pollfd probe{watch->fd, POLLIN, 0};
    if (poll(&probe, 1, 0) > 0 && (probe.revents & (POLLIN | POLLHUP | POLLERR))) {
      watch->task();
      ran = true;
    }
  }
  return ran;
}

void VirtualMainLoop::runPending() {
  // The cap ends the loop even if a task keeps reposting itself or a watched descriptor is never
  // read empty.
  for (int round = 0; round < 10000; ++round) {
    bool posted = runPosted();
    bool watched = runWatches();
    if (!posted && !watched) return;
  }
}

void VirtualMainLoop::advance(double seconds) {
  const double target = now_.load() + seconds;
  runPending();
  for (;;) {
    std::erase_if(timers_, [](const auto& item) { return item.second->cancelled; });
    if (timers_.empty() || timers_.begin()->first > target) break;
    auto [due, entry] = *timers_.begin();
    timers_.erase(timers_.begin());
    now_ = due;
    // Requeued before the task runs, so the task can cancel its own timer, and counted from the
    // due time, so it does not drift. From 1000, a 2 s timer advanced by 5 fires at 1002 and 1004,
    // then the clock settles at 1005.
    if (entry->interval > 0) timers_.emplace(due + entry->interval, entry);
    entry->task();
    runPending();
  }
  now_ = target;
  runPending();
}

bool VirtualMainLoop::runUntil(const std::function<bool()>& done, double realSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
  for (;;) {
    runPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    // A post ends the wait early; the 1 ms limit is for watched descriptors, which notify nobody
    // and have to be polled again.
    posted_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !tasks_.empty(); });
  }
}

}  // namespace pavo::testing
