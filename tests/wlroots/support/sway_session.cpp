#include "wlroots/support/sway_session.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace pavo::testing {

namespace {

constexpr char announce[] =
    "echo \"ready|$XDG_RUNTIME_DIR|$WAYLAND_DISPLAY|$SWAYSOCK|$PAVO_SWAY_PID|"
    "$PAVO_SWAY_SECONDS|\"; read -r _";

std::vector<std::string> fields(const std::string& output) {
  auto start = output.find("ready|");
  std::vector<std::string> parts;
  if (start == std::string::npos) return parts;
  std::istringstream line(output.substr(start + 6));
  for (std::string part; std::getline(line, part, '|') && part.find('\n') == std::string::npos;) {
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

SwaySession::SwaySession() {
  const char* source = std::getenv("PAVO_SOURCE_DIR");
  std::string script = std::string(source ? source : ".") + "/scripts/sandbox/sway.sh";
  script_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{script, "bash", "-c", announce});
  auto ready = [](const std::string& output) { return fields(output).size() == 5; };
  if (!script_->waitUntil(ready, 20.0)) {
    problem_ = "sway did not start: " + script_->output();
    return;
  }
  auto parts = fields(script_->output());
  runtime_.emplace("XDG_RUNTIME_DIR", parts[0]);
  wayland_.emplace("WAYLAND_DISPLAY", parts[1]);
  socket_.emplace("SWAYSOCK", parts[2]);
  display_.emplace("DISPLAY", std::nullopt);
  sway_ = pid_t(std::stol(parts[3]));
  startSeconds_ = std::stod(parts[4]);
}

SwaySession::~SwaySession() {
  if (script_) {
    script_->closeInput();
    script_->wait(10.0);
  }
}

void SwaySession::killCompositor() {
  if (sway_ > 0) kill(sway_, SIGKILL);
}

std::optional<std::string> SwaySession::message(const std::string& arguments) {
  ChildProcess swaymsg({"/bin/sh", "-c", "exec swaymsg " + arguments});
  auto status = swaymsg.wait(5.0);
  if (!status || *status != 0) return std::nullopt;
  return swaymsg.output();
}

}  // namespace pavo::testing
