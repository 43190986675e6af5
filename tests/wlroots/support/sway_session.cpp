/*
 * Starts sway through the sandbox script, then points this process's environment at it with the
 * values the script reports.
 */
#include "wlroots/support/sway_session.h"

#include <signal.h>

#include <string>

namespace pavo::testing {

SwaySession::SwaySession()
    : desktop_("sway.sh", {},
               {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK", "PAVO_SWAY_PID",
                "PAVO_SWAY_SECONDS"}) {
  // The values are read by position, so the indexes below must follow the order of the names
  // listed above.
  const auto& parts = desktop_.values();
  if (parts.empty()) {
    problem_ = "sway did not start: " + desktop_.output();
    return;
  }
  runtime_.emplace("XDG_RUNTIME_DIR", parts[0]);
  wayland_.emplace("WAYLAND_DISPLAY", parts[1]);
  socket_.emplace("SWAYSOCK", parts[2]);
  display_.emplace("DISPLAY", std::nullopt);
  sway_ = pid_t(std::stol(parts[3]));
  startSeconds_ = std::stod(parts[4]);
}

SwaySession::~SwaySession() = default;

void SwaySession::killCompositor() {
  // sway_ is -1 after a failed start, and kill(-1) would signal every process this one may signal.
  if (sway_ > 0) kill(sway_, SIGKILL);
}

std::optional<std::string> SwaySession::message(const std::string& arguments) {
  // The shell splits the arguments, so callers quote for it; exec makes the awaited process
  // swaymsg itself.
  ChildProcess swaymsg({"/bin/sh", "-c", "exec swaymsg " + arguments});
  auto status = swaymsg.wait(5.0);
  if (!status || *status != 0) return std::nullopt;
  return swaymsg.output();
}

}  // namespace pavo::testing
