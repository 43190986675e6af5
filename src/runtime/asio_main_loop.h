#pragma once

#include <memory>

#include "runtime/main_loop.h"

namespace pavo {

// The main loop of the headless and command-line modes: an asio io_context run on the thread
// that calls run().
class AsioMainLoop final : public MainLoop {
 public:
  AsioMainLoop();
  ~AsioMainLoop() override;

  void post(Task task) override;
  Timer after(double seconds, Task task) override;
  Timer every(double seconds, Task task) override;
  Timer watchReadable(int fd, Task task) override;
  double uptime() const override;

  // Runs until the next stop().
  void run();
  // Any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavo
