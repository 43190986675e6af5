#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/descriptor_worker.h"
#include "wire/pavo_error.h"

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace pavo {

// One global the compositor lists: its registry name, interface and version.
struct WaylandGlobal {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

inline constexpr char waylandConnectionLost[] = "The Wayland compositor connection was lost.";

// One connection to the compositor WAYLAND_DISPLAY names, read and dispatched on a
// `DescriptorWorker` of its own: the worker waits on the display's descriptor (and its timers),
// each turn reads what came with prepare_read/read_events and dispatches it there, so every
// proxy of the connection lives on that thread. Work reaches it through `post`, `postAfter` and
// `call`. A lost compositor ends the reading; posted work still runs and sees `lost`.
class WaylandConnection {
 public:
  using Task = std::function<void()>;
  // A global appeared (`added`) or went, on the connection's thread.
  using GlobalWatch = std::function<void(const WaylandGlobal& global, bool added)>;

  // Connects and lists the globals before the thread `threadName` starts.
  static Result<std::unique_ptr<WaylandConnection>> open(const std::string& threadName);
  // Stops the thread and disconnects; the users' proxies must be gone by then (each user
  // destroys its own on the thread with `finish` from its destructor).
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Any thread. Globals as last listed.
  std::vector<WaylandGlobal> globals() const;
  bool offers(const std::string& interface) const;

  // Any thread. Tasks run on the connection's thread in the order posted.
  void post(Task task);
  // Any thread. Runs `task` on the connection's thread once `seconds` have passed.
  void postAfter(double seconds, Task task);
  // Any thread but the connection's. Runs `task` there and waits at most `limit` seconds; false
  // when it did not run in time or the connection is lost.
  bool call(Task task, double limit = 2.0);
  // Any thread but the connection's. Runs `task` there and waits for it however long it
  // takes: for destructors, whose proxies must go before their owner does.
  void finish(Task task);
  bool lost() const { return lost_; }

  // Connection thread only.
  wl_display* display() const { return display_; }
  wl_registry* registry() const { return registry_; }
  // Binds the first global of `interface` at the lower of `version` and the one offered; null
  // when the compositor offers none.
  void* bind(const wl_interface* interface, std::uint32_t version);
  void* bindName(std::uint32_t name, const wl_interface* interface, std::uint32_t version);
  // Watches globals coming and going; the watch is told of those listed already. The number
  // given back ends the watch.
  int watchGlobals(GlobalWatch watch);
  void unwatchGlobals(int watch);
  // Tells `task` (on this thread) when the compositor goes away.
  void onLost(Task task);
  // Sends what is queued and waits for the compositor's answer to everything sent before.
  bool roundtrip();

 private:
  struct Timed {
    double due = 0;
    Task task;
  };

  explicit WaylandConnection(wl_display* display);
  static void added(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version);
  static void removed(void* data, wl_registry* registry, std::uint32_t name);
  void serve();
  void readEvents();
  DescriptorWorker::Wait nextWait();
  void noteLost();

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  std::atomic<bool> lost_ = false;
  bool flushPending_ = false;  // the socket was full: wait until it takes more

  mutable std::mutex mutex_;
  std::vector<WaylandGlobal> globals_;  // guarded by mutex_
  std::vector<Timed> timed_;            // guarded by mutex_

  // Thread state.
  std::vector<std::pair<int, GlobalWatch>> watches_;
  int nextWatch_ = 1;
  std::vector<Task> lostWatches_;
  std::unique_ptr<DescriptorWorker> worker_;
};

}  // namespace pavo
