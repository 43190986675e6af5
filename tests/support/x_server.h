#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace pavo::testing {

// Asks for Xorg with the dummy driver (scripts/sandbox/xorg-dummy.conf) in place of Xvfb.
struct DummyXorg {};

// A private X server for one test, Xvfb unless asked otherwise: each test process gets its own
// display, so tests that move the pointer or own the clipboard never disturb one another when ctest
// runs them in parallel. The constructor sets DISPLAY for this process; the destructor ends the
// server by its PID.
class XServer {
 public:
  explicit XServer(int width = 1280, int height = 800);
  // Xorg with the dummy driver, for RandR modes and outputs that Xvfb lacks: DUMMY0 primary at
  // 1920x1080 with the configuration's modes, all 60 Hz but "2160x1000_50"; DUMMY1..DUMMY15 off
  // until `xrandr --addmode` and `--output` light one, which then offers all those modes too.
  // Its log goes to a folder of its own. Xorg runs only as root.
  explicit XServer(DummyXorg);
  ~XServer();
  // Whether this machine can run the dummy Xorg: Xorg, the driver, and root.
  static bool dummyAvailable();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not come up (the test should fail with `problem()`).
  const std::string& display() const { return display_; }
  bool running() const { return !display_.empty(); }
  const std::string& problem() const { return problem_; }

  // Ends the server by its PID, as a crash would leave its clients; DISPLAY stays, and no other
  // server takes it until `restart`.
  void stop();
  // A new server at the same display; false (with `problem()`) when it did not come up.
  bool restart();

 private:
  void rememberDisplay();
  bool start(const std::vector<std::string>& where);
  std::vector<std::string> xvfbArguments() const;
  std::vector<std::string> xorgArguments() const;
  std::string lockPath() const;
  void holdSocket();

  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string problem_;
  std::string previous_;
  int width_ = 0;
  int height_ = 0;
  bool dummy_ = false;
  std::string scratch_;
  bool hadPrevious_ = false;
  bool holdsLock_ = false;
  int placeholder_ = -1;
};

}  // namespace pavo::testing
