/*
 * Runs one compositor connection on a worker thread that alternates between `serve` and
 * `nextWait`. `open` lists the globals on the caller's thread, then starts the worker. Each turn
 * runs the timers that are due, reads and dispatches events, and then `nextWait` flushes requests
 * and says what to wait for. `mutex_` guards the globals and timers, which other threads reach;
 * the watches belong to the connection's thread alone. The first failed read, dispatch or round
 * trip sets `lost_` for good.
 */
#include "wayland/wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <optional>
#include <utility>

#include "runtime/main_loop.h"

namespace pavo {

Result<std::unique_ptr<WaylandConnection>> WaylandConnection::open(const std::string& threadName) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return PavoError{"The Wayland compositor did not answer."};
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  static constexpr wl_registry_listener listener = {
      .global = &WaylandConnection::added,
      .global_remove = &WaylandConnection::removed,
  };
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &listener, connection.get());
  // Fills `globals_` through `added` while no other thread exists yet, so callers can use `offers`
  // and `bind` as soon as `open` returns.
  if (wl_display_roundtrip(display) < 0) return PavoError{waylandConnectionLost};
  // The worker keeps this plain pointer; it stays valid when the `unique_ptr` is moved to the
  // caller, as the object itself does not move.
  WaylandConnection* self = connection.get();
  connection->worker_ = DescriptorWorker::start(
      threadName,
      {.serve = [self] { self->serve(); }, .nextWait = [self] { return self->nextWait(); }});
  if (!connection->worker_) return PavoError{"The Wayland connection could not be set up."};
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {}

WaylandConnection::~WaylandConnection() {
  // Runs what is still posted and joins: the proxies are this thread's now.
  worker_.reset();
  if (registry_) wl_registry_destroy(registry_);
  // Sends requests still queued, such as those from proxies the users destroyed, before the socket
  // closes.
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

void WaylandConnection::added(void* data, wl_registry*, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  WaylandGlobal global{name, interface, version};
  {
    std::lock_guard lock(self->mutex_);
    self->globals_.push_back(global);
  }
  // Called with the lock released, because a watch may call `globals` or `bind`, which take the
  // same non-recursive mutex. A watch must not add or end watches from here: the list is being
  // walked.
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
    // Copied before the erase, so that the watches still learn the interface and version; the
    // compositor's event carries the name alone.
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
  worker_->post(std::move(task));
}

void WaylandConnection::postAfter(double seconds, Task task) {
  {
    std::lock_guard lock(mutex_);
    // Stored as a point in uptime: 0.5 s asked for at uptime 100.0 is due at 100.5, however often
    // the worker wakes in between.
    timed_.push_back(Timed{systemUptime() + seconds, std::move(task)});
  }
  // The worker's next wait takes the new timer into account.
  worker_->post([] {});
}

// A time-out does not cancel the task, which still runs later. It must therefore hold no
// references to the caller's stack; the promise is shared for the same reason. Called on the
// connection's own thread, this would wait for a task that cannot start until it returns.
bool WaylandConnection::call(Task task, double limit) {
  if (lost_) return false;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  auto wait = std::chrono::duration<double>(limit);
  // A connection lost while the task ran counts as a failure, even though the task finished.
  return finished.wait_for(wait) == std::future_status::ready && !lost_;
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t version) {
  for (const auto& global : globals()) {
    if (global.interface == interface->name) {
      // Binding above the offered version is a protocol error, so the lower one is taken: asking
      // for 2 where 1 is offered binds 1. Callers that need newer events must allow for that.
      return bindName(global.name, interface, std::min(version, global.version));
    }
  }
  return nullptr;
}

// Uses `version` as given, so the caller must keep it within what the global offers.
void* WaylandConnection::bindName(std::uint32_t name, const wl_interface* interface,
                                  std::uint32_t version) {
  return wl_registry_bind(registry_, name, interface, version);
}

int WaylandConnection::watchGlobals(GlobalWatch watch) {
  // Replaying the list and then registering leaves no gap, since `added` and `removed` are
  // dispatched on this same thread.
  for (const auto& global : globals()) watch(global, true);
  watches_.emplace_back(nextWatch_, std::move(watch));
  return nextWatch_++;
}

void WaylandConnection::unwatchGlobals(int watch) {
  std::erase_if(watches_, [watch](const auto& entry) { return entry.first == watch; });
}

// Unlike `call`, this neither gives up nor refuses after a loss, because proxies must be destroyed
// even then. Taking `task` by reference is sound only because the function does not return before
// the task is done.
void WaylandConnection::finish(Task task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&task, done] {
    task();
    done->set_value();
  });
  finished.wait();
}

// The list is walked once, at the moment of loss; a task added after that is not called.
void WaylandConnection::onLost(Task task) {
  lostWatches_.push_back(std::move(task));
}

// Dispatches events while it waits, so listeners and watches can run inside this call. It has no
// time limit of its own.
bool WaylandConnection::roundtrip() {
  if (lost_ || wl_display_roundtrip(display_) < 0) {
    noteLost();
    return false;
  }
  return true;
}

void WaylandConnection::serve() {
  std::vector<Task> due;
  {
    std::lock_guard lock(mutex_);
    const double now = systemUptime();
    // Moves the due timers to the back and keeps the posting order in both halves. Two timers due
    // in the same turn thus run in the order posted, even if the second was due earlier.
    auto split = std::stable_partition(timed_.begin(), timed_.end(),
                                       [now](const Timed& t) { return t.due > now; });
    for (auto it = split; it != timed_.end(); ++it) due.push_back(std::move(it->task));
    timed_.erase(split, timed_.end());
  }
  // Run without the lock, since a task may call `postAfter` or `globals`.
  for (auto& task : due) task();
  readEvents();
}

// The worker's wait said the descriptor is readable (or a post or timer ended it): what came is
// read without blocking, as the one reader of this display, and dispatched.
void WaylandConnection::readEvents() {
  if (lost_) return;
  // Preparing to read fails while events are still queued, so these are dispatched until the queue
  // is empty.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return noteLost();
  }
  pollfd in{wl_display_get_fd(display_), POLLIN, 0};
  // Zero time-out: a post or timer may have ended the wait with nothing to read, and
  // `wl_display_read_events` could then block.
  const bool readable = poll(&in, 1, 0) > 0;
  if (readable && (in.revents & POLLIN)) {
    if (wl_display_read_events(display_) < 0) return noteLost();
  } else {
    // A prepared read must be either carried out or cancelled. Hang-up counts as loss here only
    // when no data is left; with data present the read above goes first.
    wl_display_cancel_read(display_);
    if (readable && (in.revents & (POLLERR | POLLHUP))) return noteLost();
  }
  if (wl_display_dispatch_pending(display_) < 0) return noteLost();
  flushPending_ = wl_display_flush(display_) < 0 && errno == EAGAIN;
}

DescriptorWorker::Wait WaylandConnection::nextWait() {
  std::optional<double> next;
  {
    std::lock_guard lock(mutex_);
    const double now = systemUptime();
    // Overdue timers give negative values here, which the clamp below turns into a wait of zero.
    for (const auto& t : timed_) next = std::min(next.value_or(t.due - now), t.due - now);
  }
  // Rounded up, so 2.3 ms left waits 3 ms; rounding down would wake the worker early and make it
  // spin until the timer is due. Without timers, -1 sets no limit.
  const int timeout = next ? int(std::ceil(std::max(0.0, *next) * 1000)) : -1;
  // The dead descriptor is left out of the wait, while timers keep their time-out and still run.
  if (lost_) return {.fd = -1, .events = 0, .timeoutMs = timeout};
  // Requests sent by the tasks of this turn go out before the wait.
  if (!flushPending_) flushPending_ = wl_display_flush(display_) < 0 && errno == EAGAIN;
  // POLLOUT is asked for only while the socket is full; otherwise it would be ready nearly always
  // and end each wait at once.
  const short events = short(POLLIN | (flushPending_ ? POLLOUT : 0));
  return {.fd = wl_display_get_fd(display_), .events = events, .timeoutMs = timeout};
}

void WaylandConnection::noteLost() {
  // The exchange lets the first caller through alone, so the watches run once, and they already
  // see `lost` as true.
  if (lost_.exchange(true)) return;
  for (auto& watch : lostWatches_) watch();
}

}  // namespace pavo
