#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace pavo {

// A pending timer or descriptor watch. Cancelling is idempotent; destroying the handle cancels.
// Main thread only.
class Timer {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    virtual void cancel() = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<Source> source) : source_(std::move(source)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    invalidate();
    source_ = std::move(other.source_);
    return *this;
  }
  ~Timer() { invalidate(); }

  void invalidate() {
    if (source_) std::exchange(source_, nullptr)->cancel();
  }

 private:
  std::shared_ptr<Source> source_;
};

// The main thread's loop: every controller field lives here. Implementations: asio for the
// headless and command-line modes, Qt for the tray application, virtual time for tests.
class MainLoop {
 public:
  using Task = std::function<void()>;

  virtual ~MainLoop() = default;

  // Any thread. Tasks run in the order posted.
  virtual void post(Task task) = 0;
  // Main thread. Runs `task` once after `seconds`.
  virtual Timer after(double seconds, Task task) = 0;
  // Main thread. Runs `task` every `seconds` until the timer is invalidated.
  virtual Timer every(double seconds, Task task) = 0;
  // Main thread. Runs `task` whenever `fd` is readable; the descriptor stays the caller's.
  virtual Timer watchReadable(int fd, Task task) = 0;
  // Any thread. Monotonic seconds; the program's notion of system uptime.
  virtual double uptime() const = 0;
};

// Monotonic seconds since boot, excluding suspend (CLOCK_MONOTONIC).
double systemUptime();

}  // namespace pavo
