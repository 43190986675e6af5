#pragma once

#include <atomic>
#include <thread>

namespace pavo::testing {

// Repaints the whole root window of $DISPLAY 60 times a second (colour bars and a moving box)
// from its own X connection and thread, so the host always has fresh frames to send.
class ScreenPainter {
 public:
  ScreenPainter();
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  bool running() const { return thread_.joinable(); }

 private:
  void paint();

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pavo::testing
