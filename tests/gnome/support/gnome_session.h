#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/sandbox_desktop.h"
#include "support/scoped_environment.h"

namespace pavo::testing {

// A private headless GNOME session for one test (scripts/sandbox/gnome.sh): its own bus, PipeWire
// and WirePlumber, and mutter with one 1920x1080 monitor. The constructor points this process at it
// (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY, no DISPLAY); the destructor ends it
// and puts the environment back.
class GnomeSession {
 public:
  // With `privateBus` false the session joins this process's bus (the sandbox's keyring is
  // there); only one such session may run at a time.
  explicit GnomeSession(bool privateBus = true);
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  bool running() const { return mutter_ > 0; }
  const std::string& problem() const { return problem_; }
  // Seconds the session took to answer.
  double startSeconds() const { return startSeconds_; }
  // Ends the compositor by its PID, as a crash would; the bus and PipeWire stay.
  void killCompositor();

 private:
  std::optional<ScopedEnvironment> bus_;
  std::optional<ScopedEnvironment> runtime_;
  std::optional<ScopedEnvironment> wayland_;
  std::optional<ScopedEnvironment> display_;
  SandboxDesktop desktop_;  // after the environment: it ends before the environment is put back
  pid_t mutter_ = -1;
  double startSeconds_ = 0;
  std::string problem_;
};

}  // namespace pavo::testing
