#pragma once

#include <functional>
#include <memory>

#include <systemd/sd-bus.h>

#include "runtime/main_loop.h"

namespace pavo {

// Tells when the machine is about to sleep: logind's PrepareForSleep(true) on the system bus,
// taken only from the bus name logind owns, so another client cannot end sessions with a
// forged signal. Main loop thread only.
class LogindSleepWatch {
 public:
  // None when no system bus answers (containers, the sandbox).
  static std::unique_ptr<LogindSleepWatch> open(MainLoop& loop, std::function<void()> willSleep);
  ~LogindSleepWatch();
  LogindSleepWatch(const LogindSleepWatch&) = delete;
  LogindSleepWatch& operator=(const LogindSleepWatch&) = delete;

 private:
  LogindSleepWatch(sd_bus* bus, std::function<void()> willSleep);
  static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
  void process();

  sd_bus* bus_;
  sd_bus_slot* slot_ = nullptr;
  std::function<void()> willSleep_;
  Timer watch_;
};

}  // namespace pavo
