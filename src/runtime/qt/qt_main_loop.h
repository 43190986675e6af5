#pragma once

#include <memory>

#include "runtime/main_loop.h"

namespace pavo {

// The main loop of the desktop app: Qt's event loop on the thread that made the
// QCoreApplication. The caller runs and quits that application; this only schedules work on it.
// Timers and watches still pending when the loop goes are dropped, and their handles become
// inert.
class QtMainLoop final : public MainLoop {
 public:
  QtMainLoop();
  ~QtMainLoop() override;
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

  void post(Task task) override;
  Timer after(double seconds, Task task) override;
  Timer every(double seconds, Task task) override;
  Timer watchReadable(int fd, Task task) override;
  double uptime() const override;

 private:
  class Receiver;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace pavo
