#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.h"
#include "selftest/frame_reader.h"
#include "selftest/host_preflight.h"

namespace pavo {

// The preflight's capture test: a temporary virtual display, one frame captured, encoded and
// read from it, and the display removed again. Every path ends with the display released and
// one exit status. Main loop only.
class VirtualDisplayTest : public std::enable_shared_from_this<VirtualDisplayTest> {
 public:
  static constexpr int requestWidth = 951;
  static constexpr int requestHeight = 669;
  static constexpr double lookInterval = 0.1;
  static constexpr int frameLooks = 100;

  explicit VirtualDisplayTest(PreflightServices& services) : services_(services) {}

  // `done` gets the exit status: 0 when the whole test passed.
  void start(std::function<void(int status)> done);

 private:
  void selected(const Result<void>& result);
  void startCapture(DisplayID display);
  void captureStarted(const Result<void>& result);
  void look();
  void release();
  void removed(const Result<void>& result);
  void fail(const std::string& text);
  void end(int status);
  void stopDesktop();

  PreflightServices& services_;
  std::function<void(int)> done_;
  DisplayID display_ = 0;
  std::shared_ptr<Desktop> desktop_;
  Task starting_;
  Task offline_;
  FrameReader reader_;
  std::optional<std::string> error_;
  bool gotFrame_ = false;
  int looks_ = 0;
  Timer timer_;
};

}  // namespace pavo
