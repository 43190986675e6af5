#include "runtime/asio_main_loop.h"

#include <time.h>

#include <asio.hpp>
#include <chrono>

namespace pavo {

double systemUptime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

// A timer whose handler owns it; the handle only flags it cancelled.
class AsioTimerSource final : public Timer::Source,
                              public std::enable_shared_from_this<AsioTimerSource> {
 public:
  AsioTimerSource(asio::io_context& io, double seconds, bool repeating, MainLoop::Task task)
      : timer_(io), interval_(toDuration(seconds)), repeating_(repeating), task_(std::move(task)) {}

  void schedule(std::chrono::steady_clock::time_point due) {
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->cancelled_) return;
      // A repeating task keeps its cadence even when a tick runs late.
      auto next = self->timer_.expiry() + self->interval_;
      self->task_();
      if (self->repeating_ && !self->cancelled_) self->schedule(next);
    });
  }
  std::chrono::steady_clock::duration interval() const { return interval_; }

  void cancel() override {
    cancelled_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_;
  bool repeating_;
  bool cancelled_ = false;
  MainLoop::Task task_;
};

class AsioWatchSource final : public Timer::Source,
                              public std::enable_shared_from_this<AsioWatchSource> {
 public:
  AsioWatchSource(asio::io_context& io, int fd, MainLoop::Task task)
      : descriptor_(io, fd), task_(std::move(task)) {}
  ~AsioWatchSource() override { release(); }

  void wait() {
    descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                           [self = shared_from_this()](const asio::error_code& error) {
                             if (error || self->cancelled_) return;
                             self->task_();
                             if (!self->cancelled_) self->wait();
                           });
  }

  void cancel() override {
    cancelled_ = true;
    asio::error_code ignored;
    descriptor_.cancel(ignored);
  }

 private:
  // The descriptor belongs to the caller; never let asio close it.
  void release() {
    if (descriptor_.is_open()) descriptor_.release();
  }

  asio::posix::stream_descriptor descriptor_;
  MainLoop::Task task_;
  bool cancelled_ = false;
};

}  // namespace

struct AsioMainLoop::Impl {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

AsioMainLoop::AsioMainLoop() : impl_(std::make_unique<Impl>()) {}
AsioMainLoop::~AsioMainLoop() = default;

void AsioMainLoop::post(Task task) {
  asio::post(impl_->io, std::move(task));
}

Timer AsioMainLoop::after(double seconds, Task task) {
  auto source = std::make_shared<AsioTimerSource>(impl_->io, seconds, false, std::move(task));
  source->schedule(std::chrono::steady_clock::now() + toDuration(seconds));
  return Timer(source);
}

Timer AsioMainLoop::every(double seconds, Task task) {
  auto source = std::make_shared<AsioTimerSource>(impl_->io, seconds, true, std::move(task));
  source->schedule(std::chrono::steady_clock::now() + source->interval());
  return Timer(source);
}

Timer AsioMainLoop::watchReadable(int fd, Task task) {
  auto source = std::make_shared<AsioWatchSource>(impl_->io, fd, std::move(task));
  source->wait();
  return Timer(source);
}

double AsioMainLoop::uptime() const {
  return systemUptime();
}

void AsioMainLoop::run() {
  impl_->io.restart();
  impl_->io.run();
}

void AsioMainLoop::stop() {
  impl_->io.stop();
}

}  // namespace pavo
