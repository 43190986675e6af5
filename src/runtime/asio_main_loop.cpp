#include "runtime/asio_main_loop.h"

#include <time.h>

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <vector>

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

// A source whose asio object must go before the io_context does, even when its handle
// outlives the loop.
class AsioSource : public Timer::Source {
 public:
  virtual void detach() = 0;
};

// A timer whose handler owns it; the handle only flags it cancelled.
class AsioTimerSource final : public AsioSource,
                              public std::enable_shared_from_this<AsioTimerSource> {
 public:
  AsioTimerSource(asio::io_context& io, double seconds, bool repeating, MainLoop::Task task)
      : timer_(std::in_place, io),
        interval_(toDuration(seconds)),
        repeating_(repeating),
        task_(std::move(task)) {}

  void schedule(std::chrono::steady_clock::time_point due) {
    timer_->expires_at(due);
    timer_->async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->cancelled_) return;
      // A repeating task keeps its cadence even when a tick runs late.
      auto next = self->timer_->expiry() + self->interval_;
      self->task_();
      if (self->repeating_ && !self->cancelled_) self->schedule(next);
    });
  }
  std::chrono::steady_clock::duration interval() const { return interval_; }

  void cancel() override {
    cancelled_ = true;
    if (timer_) timer_->cancel();
  }
  void detach() override {
    cancelled_ = true;
    timer_.reset();
  }

 private:
  std::optional<asio::steady_timer> timer_;
  std::chrono::steady_clock::duration interval_;
  bool repeating_;
  bool cancelled_ = false;
  MainLoop::Task task_;
};

class AsioWatchSource final : public AsioSource,
                              public std::enable_shared_from_this<AsioWatchSource> {
 public:
  AsioWatchSource(asio::io_context& io, int fd, MainLoop::Task task)
      : descriptor_(std::in_place, io, fd), task_(std::move(task)) {}
  ~AsioWatchSource() override { detach(); }

  void wait() {
    descriptor_->async_wait(asio::posix::descriptor_base::wait_read,
                            [self = shared_from_this()](const asio::error_code& error) {
                              if (error || self->cancelled_) return;
                              self->task_();
                              if (!self->cancelled_) self->wait();
                            });
  }

  // Stops watching at once, so the caller may close the descriptor (and the system reuse its
  // number) right after.
  void cancel() override { detach(); }
  // The descriptor belongs to the caller; never let asio close it.
  void detach() override {
    cancelled_ = true;
    if (descriptor_ && descriptor_->is_open()) descriptor_->release();
    descriptor_.reset();
  }

 private:
  std::optional<asio::posix::stream_descriptor> descriptor_;
  MainLoop::Task task_;
  bool cancelled_ = false;
};

}  // namespace

struct AsioMainLoop::Impl {
  // Keeps the sources handed out, so that the loop can detach those still held when it goes.
  template <typename Source>
  std::shared_ptr<Source> keep(std::shared_ptr<Source> source) {
    if (sources.size() >= 2 * liveAfterSweep + 16) {
      std::erase_if(sources, [](const auto& weak) { return weak.expired(); });
      liveAfterSweep = sources.size();
    }
    sources.push_back(source);
    return source;
  }

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::weak_ptr<AsioSource>> sources;
  std::size_t liveAfterSweep = 0;
};

AsioMainLoop::AsioMainLoop() : impl_(std::make_unique<Impl>()) {}

AsioMainLoop::~AsioMainLoop() {
  for (const auto& weak : impl_->sources) {
    if (auto source = weak.lock()) source->detach();
  }
}

void AsioMainLoop::post(Task task) {
  asio::post(impl_->io, std::move(task));
}

Timer AsioMainLoop::after(double seconds, Task task) {
  auto source =
      impl_->keep(std::make_shared<AsioTimerSource>(impl_->io, seconds, false, std::move(task)));
  source->schedule(std::chrono::steady_clock::now() + toDuration(seconds));
  return Timer(source);
}

Timer AsioMainLoop::every(double seconds, Task task) {
  auto source =
      impl_->keep(std::make_shared<AsioTimerSource>(impl_->io, seconds, true, std::move(task)));
  source->schedule(std::chrono::steady_clock::now() + source->interval());
  return Timer(source);
}

Timer AsioMainLoop::watchReadable(int fd, Task task) {
  auto source = impl_->keep(std::make_shared<AsioWatchSource>(impl_->io, fd, std::move(task)));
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
