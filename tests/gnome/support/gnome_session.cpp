/*
 * Starts the sandbox script as a child, waits for the one line in which the session announces its
 * addresses, and points this process's environment at them. Closing the child's input later ends
 * the session.
 */
#include "gnome/support/gnome_session.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace pavo::testing {

namespace {

constexpr char announce[] =
    "echo \"ready|$DBUS_SESSION_BUS_ADDRESS|$XDG_RUNTIME_DIR|$WAYLAND_DISPLAY|$PAVO_MUTTER_PID|"
    "$PAVO_GNOME_SECONDS|\"; read -r _";

std::vector<std::string> fields(const std::string& output) {
  auto start = output.find("ready|");
  std::vector<std::string> parts;
  if (start == std::string::npos) return parts;
  std::istringstream line(output.substr(start + 6));
  // A field with a line break is the output after the last `|`, so it ends the list:
  // `ready|a|b|c|7|1.5|` and a newline give five fields.
  for (std::string part; std::getline(line, part, '|') && part.find('\n') == std::string::npos;) {
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

GnomeSession::GnomeSession(bool privateBus) {
  const char* source = std::getenv("PAVO_SOURCE_DIR");
  std::string script = std::string(source ? source : ".") + "/scripts/sandbox/gnome.sh";
  std::vector<std::string> command{script, "bash", "-c", announce};
  if (privateBus) command.insert(command.begin() + 1, "--private-bus");
  script_ = std::make_unique<ChildProcess>(command);
  auto ready = [](const std::string& output) { return fields(output).size() == 5; };
  if (!script_->waitUntil(ready, 20.0)) {
    problem_ = "the GNOME session did not start: " + script_->output();
    return;
  }
  auto parts = fields(script_->output());
  bus_.emplace("DBUS_SESSION_BUS_ADDRESS", parts[0]);
  runtime_.emplace("XDG_RUNTIME_DIR", parts[1]);
  wayland_.emplace("WAYLAND_DISPLAY", parts[2]);
  display_.emplace("DISPLAY", std::nullopt);
  mutter_ = pid_t(std::stol(parts[3]));
  startSeconds_ = std::stod(parts[4]);
}

GnomeSession::~GnomeSession() {
  if (script_) {
    script_->closeInput();
    script_->wait(10.0);
  }
}

void GnomeSession::killCompositor() {
  // The check matters: `mutter_` is -1 until the session has started, and `kill` with -1 signals
  // every process it may reach.
  if (mutter_ > 0) kill(mutter_, SIGKILL);
}

}  // namespace pavo::testing
