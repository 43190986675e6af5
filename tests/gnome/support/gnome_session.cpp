/*
 * Starts the desktop script and points this process's environment at it using the values the
 * script reports; without values it sets only `problem_`, and running() stays false.
 */
#include "gnome/support/gnome_session.h"

#include <signal.h>

#include <string>
#include <vector>

namespace pavo::testing {

namespace {

std::vector<std::string> options(bool privateBus) {
  if (privateBus) return {"--private-bus"};
  return {};
}

}  // namespace

GnomeSession::GnomeSession(bool privateBus)
    : desktop_("gnome.sh", options(privateBus),
               {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "PAVO_MUTTER_PID",
                "PAVO_GNOME_SECONDS"}) {
  const auto& parts = desktop_.values();
  if (parts.empty()) {
    problem_ = "the GNOME session did not start: " + desktop_.output();
    return;
  }
  bus_.emplace("DBUS_SESSION_BUS_ADDRESS", parts[0]);
  runtime_.emplace("XDG_RUNTIME_DIR", parts[1]);
  wayland_.emplace("WAYLAND_DISPLAY", parts[2]);
  display_.emplace("DISPLAY", std::nullopt);
  mutter_ = pid_t(std::stol(parts[3]));
  startSeconds_ = std::stod(parts[4]);
}

GnomeSession::~GnomeSession() = default;

void GnomeSession::killCompositor() {
  // The guard matters: kill() with the initial -1 would signal every process this one may signal.
  if (mutter_ > 0) kill(mutter_, SIGKILL);
}

}  // namespace pavo::testing
