/*
 * Serves the session bus from one thread that repeats three steps: run the posted tasks, let
 * sd-bus process its messages, then sleep until either has more. `post` fills a locked queue and
 * wakes the thread through an eventfd. Changes in Mutter's presence are noticed on the bus thread
 * and handed to the main loop, where the watchers run.
 */
#include "gnome/gnome_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "gnome/bus_call.h"
#include "runtime/work_queue.h"

namespace pavo {

namespace {

// The same clock and unit as the deadlines of sd_bus_get_timeout, so the two can be compared.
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
  int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    sd_bus_unref(bus);
    return PavoError{"Couldn’t connect to the session bus."};
  }
  return std::unique_ptr<GnomeBus>(new GnomeBus(loop, bus, wakeFd));
}

GnomeBus::GnomeBus(MainLoop& loop, sd_bus* bus, int wakeFd)
    : loop_(loop), bus_(bus), wakeFd_(wakeFd) {
  // Known before the first question, so a caller can tell at once whether Mutter is there.
  present_ = nameHasOwner(bus_, mutterScreenCast);
  // From here on the bus belongs to the new thread; the question above is the last use outside it.
  thread_ = std::thread([this] { run(); });
}

GnomeBus::~GnomeBus() {
  // Set before the wake-up, so that the woken thread sees it. The eventfd is closed only after the
  // join, because the thread polls it until then.
  stopping_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
  thread_.join();
  close(wakeFd_);
}

void GnomeBus::post(BusTask task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

// The list holds weak references, so dropping the handle ends the watch. Dead entries are cleared
// at the next registration. The watcher hears of changes only, not of the present state.
std::shared_ptr<void> GnomeBus::watchCompositor(CompositorWatcher watcher) {
  auto held = std::make_shared<CompositorWatcher>(std::move(watcher));
  std::erase_if(*watchers_, [](const auto& weak) { return weak.expired(); });
  watchers_->push_back(held);
  return held;
}

void GnomeBus::run() {
  nameCurrentThread("Pavo.dbus");
  attach();
  while (!stopping_) {
    runTasks();
    process();
    waitForWork();
  }
  // Tasks queued before the stop still run, while the bus is open.
  runTasks();
  sd_bus_slot_unref(nameWatch_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void GnomeBus::attach() {
  int r = sd_bus_match_signal(bus_, &nameWatch_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameOwnerChanged",
                              &Handlers::nameOwnerChanged, this);
  // Between the first look and the match, Mutter may have come or gone.
  if (r >= 0) setPresent(nameHasOwner(bus_, mutterScreenCast));
}

void GnomeBus::runTasks() {
  for (;;) {
    BusTask task;
    {
      // The lock is released before the task runs, so a task may post another; that one runs in
      // this same round.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(bus_);
  }
}

void GnomeBus::process() {
  if (!bus_) return;
  int r = 0;
  // Each call handles at most one message, so it repeats until nothing is left. `nameOwnerChanged`
  // runs inside it.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0) {
    // The session bus itself went away; so did Mutter's sessions with it.
    nameWatch_ = sd_bus_slot_unref(nameWatch_);
    bus_ = sd_bus_flush_close_unref(bus_);
    setPresent(false);
  }
}

void GnomeBus::waitForWork() {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
  int timeout = -1;
  if (bus_) {
    fds[1] = {sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0};
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
      std::uint64_t now = monotonicMicroseconds();
      // Rounded up to whole milliseconds: 1500 µs become 2. Rounding down would wake too early and
      // spin until the deadline.
      timeout = until <= now ? 0 : int(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
    }
  }
  poll(fds, bus_ ? 2 : 1, timeout);
  std::uint64_t drained = 0;
  // Several posts add up to one count, cleared here before `runTasks` empties the queue. A task
  // posted later leaves the count above zero, so the next poll returns at once.
  [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
}

int GnomeBus::Handlers::nameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
  // The match covers every name on the bus, so others are ignored here. An empty new owner means
  // the name was given up.
  if (std::string_view(name) == mutterScreenCast) {
    static_cast<GnomeBus*>(self)->setPresent(after[0] != '\0');
  }
  return 0;
}

void GnomeBus::setPresent(bool present) {
  if (present_.exchange(present) == present) return;
  // The watchers' list goes with the bus; a post that outlives it does nothing.
  loop_.post([weakList = std::weak_ptr<Watchers>(watchers_), present] {
    auto list = weakList.lock();
    if (!list) return;
    // Iterates over a copy, because a watcher may register another and so change the list.
    auto watchers = *list;
    for (const auto& weak : watchers) {
      if (auto watcher = weak.lock()) (*watcher)(present);
    }
  });
}

}  // namespace pavo
