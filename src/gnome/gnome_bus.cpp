/*
 * Connects to the user's session bus and serves it from a worker thread, tracking whether Mutter's
 * screencast name has an owner. The worker runs attach first, then process and nextWait in turn
 * with posted tasks, and detach at the end. Presence lives in an atomic that other threads can
 * read, and its changes are posted to the main loop for the watchers. Once the bus fails, bus_
 * stays null and tasks receive that null.
 */
#include "gnome/gnome_bus.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>

#include "gnome/bus_call.h"

namespace pavo {

namespace {

// The same clock and unit as the deadline from sd_bus_get_timeout, so nextWait can subtract the
// two.
std::uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

}  // namespace

struct GnomeBus::Handlers {
  static int nameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*);
};

Result<std::unique_ptr<GnomeBus>> GnomeBus::open(MainLoop& loop) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return PavoError{"Couldn’t connect to the session bus."};
  std::unique_ptr<GnomeBus> opened(new GnomeBus(loop, bus));
  // Without a worker the constructor has already released the bus, so there is nothing to close
  // here.
  if (!opened->worker_) return PavoError{"Couldn’t connect to the session bus."};
  return opened;
}

GnomeBus::GnomeBus(MainLoop& loop, sd_bus* bus) : loop_(loop), bus_(bus) {
  // Known before the first question, so a caller can tell at once whether Mutter is there.
  present_ = nameHasOwner(bus_, mutterScreenCast);
  worker_ = DescriptorWorker::start("Pavo.dbus", {
                                                     .serve = [this] { process(); },
                                                     .nextWait = [this] { return nextWait(); },
                                                     .finish = [this] { detach(); },
                                                 });
  if (worker_) {
    worker_->post([this] { attach(); });
  } else {
    sd_bus_unref(bus_);
  }
}

GnomeBus::~GnomeBus() = default;

void GnomeBus::post(BusTask task) {
  // bus_ is read when the task runs, not when it is posted, so a task queued before the bus was
  // lost still sees null.
  worker_->post([this, task = std::move(task)] { task(bus_); });
}

// The list holds only weak references: dropping the returned handle ends the watch, and the dead
// entry is cleared at the next registration. Registering does not report the current state.
std::shared_ptr<void> GnomeBus::watchCompositor(CompositorWatcher watcher) {
  auto held = std::make_shared<CompositorWatcher>(std::move(watcher));
  std::erase_if(*watchers_, [](const auto& weak) { return weak.expired(); });
  watchers_->push_back(held);
  return held;
}

void GnomeBus::attach() {
  int r = sd_bus_match_signal(bus_, &nameWatch_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameOwnerChanged",
                              &Handlers::nameOwnerChanged, this);
  // Between the first look and the match, Mutter may have come or gone.
  if (r >= 0) setPresent(nameHasOwner(bus_, mutterScreenCast));
}

void GnomeBus::detach() {
  sd_bus_slot_unref(nameWatch_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void GnomeBus::process() {
  if (!bus_) return;
  int r = 0;
  // One call handles at most one message, so it repeats until nothing is left to do.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0) {
    // The session bus itself went away; so did Mutter's sessions with it.
    nameWatch_ = sd_bus_slot_unref(nameWatch_);
    // The unref calls return null, which clears both fields and keeps detach from releasing them
    // twice.
    bus_ = sd_bus_flush_close_unref(bus_);
    setPresent(false);
  }
}

DescriptorWorker::Wait GnomeBus::nextWait() {
  if (!bus_) return {};
  DescriptorWorker::Wait wait{.fd = sd_bus_get_fd(bus_), .events = short(sd_bus_get_events(bus_))};
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
    std::uint64_t now = monotonicMicroseconds();
    // Rounded up, so 1500 µs waits 2 ms; rounding down would turn the last fraction of a
    // millisecond into waits of 0 and a busy loop. The cap keeps the value within an int.
    wait.timeoutMs =
        until <= now ? 0 : int(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
  }
  return wait;
}

int GnomeBus::Handlers::nameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
  if (std::string_view(name) == mutterScreenCast) {
    // An empty new owner means the name was given up; a handover to another owner still counts as
    // present.
    static_cast<GnomeBus*>(self)->setPresent(after[0] != '\0');
  }
  return 0;
}

void GnomeBus::setPresent(bool present) {
  // Only a real change goes on, so the second look in attach stays silent when it agrees with the
  // first.
  if (present_.exchange(present) == present) return;
  // The watchers' list goes with the bus; a post that outlives it does nothing.
  loop_.post([weakList = std::weak_ptr<Watchers>(watchers_), present] {
    auto list = weakList.lock();
    if (!list) return;
    // A copy, because a watcher may register another one and so change the list during the loop.
    auto watchers = *list;
    for (const auto& weak : watchers) {
      if (auto watcher = weak.lock()) (*watcher)(present);
    }
  });
}

}  // namespace pavo
