/*
 * Turns logind's sleep announcement into a callback on the main loop. Opening connects to the
 * system bus, registers a match and watches the bus descriptor; when that becomes readable,
 * pending messages are processed, and the match's handler runs the callback. A failure at any of
 * these steps yields no watch.
 */
#include "app/linux/logind_sleep_watch.h"

namespace pavo {

std::unique_ptr<LogindSleepWatch> LogindSleepWatch::open(MainLoop& loop,
                                                         std::function<void()> willSleep) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  std::unique_ptr<LogindSleepWatch> watch(new LogindSleepWatch(bus, std::move(willSleep)));
  // The match is added synchronously: once open returns, no signal can slip past.
  if (sd_bus_match_signal(bus, &watch->slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep",
                          &LogindSleepWatch::onPrepareForSleep, watch.get()) < 0) {
    return nullptr;
  }
  int fd = sd_bus_get_fd(bus);
  if (fd < 0) return nullptr;
  LogindSleepWatch* raw = watch.get();
  watch->watch_ = loop.watchReadable(fd, [raw] { raw->process(); });
  // Messages that arrived while the match call waited for its reply are already queued inside the
  // bus, where the descriptor would not announce them.
  watch->process();
  return watch;
}

LogindSleepWatch::LogindSleepWatch(sd_bus* bus, std::function<void()> willSleep)
    : bus_(bus), willSleep_(std::move(willSleep)) {}

LogindSleepWatch::~LogindSleepWatch() {
  // Stopped first, because its callback uses this object and the bus closed below.
  watch_.invalidate();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

void LogindSleepWatch::process() {
  for (int round = 0; round < 64 && sd_bus_process(bus_, nullptr) > 0; ++round) {
  }
}

int LogindSleepWatch::onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  // False is the resume that follows; only the way down ends sessions.
  if (starting) static_cast<LogindSleepWatch*>(self)->willSleep_();
  return 0;
}

}  // namespace pavo
