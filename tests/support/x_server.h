#pragma once

#include <memory>
#include <string>
#include <vector>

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

  // Ends the server by its PID, as a crash would leave its clients; DISPLAY stays, and no other
  // server takes it until `restart`.
  void stop();
  // A new server at the same display; false (with `problem()`) when it did not come up.
  bool restart();

 private:
  bool start(const std::vector<std::string>& where, int width, int height);
  std::string lockPath() const;
  void holdSocket();

  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string problem_;
  std::string previous_;
  int width_;
  int height_;
  bool hadPrevious_ = false;
  bool holdsLock_ = false;
  int placeholder_ = -1;
};

}  // namespace pavo::testing
