#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/main_loop.h"

namespace pavo::testing {

// A main loop whose clock moves only when the test says so, so that an 8 s or 60 s rule runs
// in milliseconds. Work posted from other threads (a real transport) is still taken in.
class VirtualMainLoop final : public MainLoop {
 public:
  explicit VirtualMainLoop(double start = 1000.0) : now_(start) {}

  void post(Task task) override;
  Timer after(double seconds, Task task) override;
  Timer every(double seconds, Task task) override;
  Timer watchReadable(int fd, Task task) override;
  double uptime() const override { return now_.load(); }

  // Runs posted tasks and readable watches until none is left; time stands still.
  void runPending();
  // Moves the clock forward, firing due timers in order with posted work run between them.
  void advance(double seconds);
  // Takes in posted work, waiting in real time, until `done()` or `realSeconds` have passed.
  bool runUntil(const std::function<bool()>& done, double realSeconds = 10.0);

 private:
  struct Entry;
  struct Watch;
  bool runPosted();
  bool runWatches();

  std::atomic<double> now_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;  // guarded by mutex_
  std::multimap<double, std::shared_ptr<Entry>> timers_;
  std::vector<std::shared_ptr<Watch>> watches_;
};

}  // namespace pavo::testing
