#include "wayland/wayland_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <utility>

#include "runtime/main_loop.h"
#include "runtime/work_queue.h"

namespace pavo {

Result<std::unique_ptr<WaylandConnection>> WaylandConnection::open(const std::string& threadName) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return PavoError{"The Wayland compositor did not answer."};
  int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    wl_display_disconnect(display);
    return PavoError{"The Wayland connection could not be set up."};
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display, wakeFd));
  static constexpr wl_registry_listener listener = {
      .global = &WaylandConnection::added,
      .global_remove = &WaylandConnection::removed,
  };
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  if (wl_display_roundtrip(display) < 0) return PavoError{waylandConnectionLost};
  connection->thread_ = std::thread([self = connection.get(), threadName] {
    nameCurrentThread(threadName);
    self->run();
  });
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display, int wakeFd)
    : display_(display), wakeFd_(wakeFd) {}

WaylandConnection::~WaylandConnection() {
  if (thread_.joinable()) {
    stopping_ = true;
    wake();
    thread_.join();
  }
  if (registry_) wl_registry_destroy(registry_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
  close(wakeFd_);
}

void WaylandConnection::added(void* data, wl_registry*, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  WaylandGlobal global{name, interface, version};
  {
    std::lock_guard lock(self->mutex_);
    self->globals_.push_back(global);
  }
  for (auto& [id, watch] : self->watches_) watch(global, true);
}

void WaylandConnection::removed(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandConnection*>(data);
  std::optional<WaylandGlobal> gone;
  {
    std::lock_guard lock(self->mutex_);
    auto it = std::find_if(self->globals_.begin(), self->globals_.end(),
                           [name](const WaylandGlobal& g) { return g.name == name; });
    if (it == self->globals_.end()) return;
    gone = *it;
    self->globals_.erase(it);
  }
  for (auto& [id, watch] : self->watches_) watch(*gone, false);
}

std::vector<WaylandGlobal> WaylandConnection::globals() const {
  std::lock_guard lock(mutex_);
  return globals_;
}

bool WaylandConnection::offers(const std::string& interface) const {
  std::lock_guard lock(mutex_);
  return std::any_of(globals_.begin(), globals_.end(),
                     [&](const WaylandGlobal& g) { return g.interface == interface; });
}

void WaylandConnection::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void WaylandConnection::postAfter(double seconds, Task task) {
  {
    std::lock_guard lock(mutex_);
    timed_.push_back(Timed{systemUptime() + seconds, std::move(task)});
  }
  wake();
}

bool WaylandConnection::call(Task task, double limit) {
  if (lost_) return false;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  auto wait = std::chrono::duration<double>(limit);
  return finished.wait_for(wait) == std::future_status::ready && !lost_;
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t version) {
  for (const auto& global : globals()) {
    if (global.interface == interface->name) {
      return bindName(global.name, interface, std::min(version, global.version));
    }
  }
  return nullptr;
}

void* WaylandConnection::bindName(std::uint32_t name, const wl_interface* interface,
                                  std::uint32_t version) {
  return wl_registry_bind(registry_, name, interface, version);
}

int WaylandConnection::watchGlobals(GlobalWatch watch) {
  for (const auto& global : globals()) watch(global, true);
  watches_.emplace_back(nextWatch_, std::move(watch));
  return nextWatch_++;
}

void WaylandConnection::unwatchGlobals(int watch) {
  std::erase_if(watches_, [watch](const auto& entry) { return entry.first == watch; });
}

void WaylandConnection::finish(Task task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&task, done] {
    task();
    done->set_value();
  });
  finished.wait();
}

void WaylandConnection::onLost(Task task) {
  lostWatches_.push_back(std::move(task));
}

bool WaylandConnection::roundtrip() {
  if (lost_ || wl_display_roundtrip(display_) < 0) {
    noteLost();
    return false;
  }
  return true;
}

void WaylandConnection::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

void WaylandConnection::runDue() {
  std::deque<Task> tasks;
  std::vector<Task> due;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    const double now = systemUptime();
    auto split = std::stable_partition(timed_.begin(), timed_.end(),
                                       [now](const Timed& t) { return t.due > now; });
    for (auto it = split; it != timed_.end(); ++it) due.push_back(std::move(it->task));
    timed_.erase(split, timed_.end());
  }
  for (auto& task : tasks) task();
  for (auto& task : due) task();
}

double WaylandConnection::nextTimeout() {
  std::lock_guard lock(mutex_);
  if (!tasks_.empty()) return 0;
  double next = 1.0;
  const double now = systemUptime();
  for (const auto& t : timed_) next = std::min(next, std::max(0.0, t.due - now));
  return next;
}

void WaylandConnection::noteLost() {
  if (lost_.exchange(true)) return;
  for (auto& watch : lostWatches_) watch();
}

void WaylandConnection::run() {
  const int fd = wl_display_get_fd(display_);
  while (!stopping_) {
    runDue();
    // Lost: tasks still run (and see `lost`), so callers are not left waiting.
    if (lost_) {
      pollfd wakeOnly{wakeFd_, POLLIN, 0};
      poll(&wakeOnly, 1, int(std::ceil(nextTimeout() * 1000)));
      std::uint64_t drained = 0;
      [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
      continue;
    }
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) break;
    }
    short wanted = POLLIN;
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) wanted |= POLLOUT;
    pollfd fds[2] = {{fd, wanted, 0}, {wakeFd_, POLLIN, 0}};
    const int timeout = int(std::ceil(nextTimeout() * 1000));
    const int ready = poll(fds, 2, timeout);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(display_) < 0) noteLost();
    } else {
      wl_display_cancel_read(display_);
    }
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) noteLost();
    if (fds[1].revents & POLLIN) {
      std::uint64_t drained = 0;
      [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
    }
    if (wl_display_dispatch_pending(display_) < 0) noteLost();
  }
}

}  // namespace pavo
