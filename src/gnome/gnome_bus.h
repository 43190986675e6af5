#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "runtime/descriptor_worker.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

struct sd_bus;
struct sd_bus_slot;

namespace pavo {

// What a GNOME backend reports when Mutter has left the session bus.
inline constexpr char compositorLost[] = "The GNOME compositor connection was lost.";
// The well-known names the GNOME backends talk to.
inline constexpr char mutterScreenCast[] = "org.gnome.Mutter.ScreenCast";
inline constexpr char mutterRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
inline constexpr char mutterDisplayConfig[] = "org.gnome.Mutter.DisplayConfig";

// The host's one connection to the session bus, served on its own thread ("Pavo.dbus"). Mutter
// ends the sessions of a client that drops its connection, so this one lives as long as the
// host. sd-bus is not thread-safe: every use of the bus happens in a task on that thread.
// Mutter leaving or coming back reaches the compositor watchers on the main loop.
class GnomeBus {
 public:
  using BusTask = std::function<void(sd_bus* bus)>;
  using CompositorWatcher = std::function<void(bool present)>;

  // Fails with "Couldn’t connect to the session bus." when no session bus answers.
  static Result<std::unique_ptr<GnomeBus>> open(MainLoop& loop);
  ~GnomeBus();
  GnomeBus(const GnomeBus&) = delete;
  GnomeBus& operator=(const GnomeBus&) = delete;

  MainLoop& loop() { return loop_; }

  // Any thread. Runs `task` on the bus thread, in order; `bus` is null once the session bus
  // has gone (the user logged out), which leaves it gone for the rest of the run.
  void post(BusTask task);
  // Any thread but the bus thread. Runs `task` there and waits for its result, at most 2 s.
  template <typename T>
  Result<T> ask(std::function<Result<T>(sd_bus*)> task);

  // Any thread: Mutter's screencast name has an owner.
  bool compositorPresent() const { return present_.load(); }
  // Main thread. `watcher` runs on the main loop while the returned handle is held.
  std::shared_ptr<void> watchCompositor(CompositorWatcher watcher);

 private:
  GnomeBus(MainLoop& loop, sd_bus* bus);
  void process();
  DescriptorWorker::Wait nextWait();
  void attach();
  void detach();
  void setPresent(bool present);
  struct Handlers;
  friend struct Handlers;

  MainLoop& loop_;
  sd_bus* bus_;  // bus thread only after start
  sd_bus_slot* nameWatch_ = nullptr;
  std::atomic<bool> present_ = false;
  using Watchers = std::vector<std::weak_ptr<CompositorWatcher>>;
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();  // main thread
  std::unique_ptr<DescriptorWorker> worker_;  // last: it goes first, with its thread
};

template <typename T>
Result<T> GnomeBus::ask(std::function<Result<T>(sd_bus*)> task) {
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  post([answer, task = std::move(task)](sd_bus* bus) { answer->set_value(task(bus)); });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    return PavoError{"The GNOME compositor didn’t answer."};
  }
  return future.get();
}

}  // namespace pavo
