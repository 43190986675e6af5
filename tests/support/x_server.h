#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"

namespace pavo::testing {

// A private Xvfb for one test: each test process gets its own display, so tests that move the
// pointer or own the clipboard never disturb one another when ctest runs them in parallel.
// The constructor sets DISPLAY for this process; the destructor ends the server by its PID.
class XServer {
 public:
  explicit XServer(int width = 1280, int height = 800);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when Xvfb did not come up (the test should fail with `problem()`).
  const std::string& display() const { return display_; }
  bool running() const { return !display_.empty(); }
  const std::string& problem() const { return problem_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string problem_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace pavo::testing
