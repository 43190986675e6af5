#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/sandbox_desktop.h"
#include "support/scoped_environment.h"

namespace pavo::testing {

// A headless sway for one test (scripts/sandbox/sway.sh): one 1920x1080 output, run as nobody
// in a 0700 runtime directory of its own, no XWayland. The constructor points this process at it
// (XDG_RUNTIME_DIR, WAYLAND_DISPLAY, SWAYSOCK, no DISPLAY); the destructor ends it by its PID
// and puts the environment back.
class SwaySession {
 public:
  SwaySession();
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  bool running() const { return sway_ > 0; }
  const std::string& problem() const { return problem_; }
  // Seconds sway took to answer.
  double startSeconds() const { return startSeconds_; }
  // Ends sway by its PID, as a crash would.
  void killCompositor();
  // swaymsg with these arguments; its output, or none when it failed.
  std::optional<std::string> message(const std::string& arguments);

 private:
  std::optional<ScopedEnvironment> runtime_;
  std::optional<ScopedEnvironment> wayland_;
  std::optional<ScopedEnvironment> socket_;
  std::optional<ScopedEnvironment> display_;
  SandboxDesktop desktop_;  // after the environment: it ends before the environment is put back
  pid_t sway_ = -1;
  double startSeconds_ = 0;
  std::string problem_;
};

}  // namespace pavo::testing
