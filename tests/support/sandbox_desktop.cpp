/*
 * Starts a desktop script with a small shell command inside it, then collects the values that
 * command announces once as many have appeared as variables were named.
 */
#include "support/sandbox_desktop.h"

#include <cstdlib>
#include <sstream>

namespace pavo::testing {
namespace {

constexpr double startLimit = 20.0;
constexpr double endLimit = 10.0;

// "ready|:1|/tmp/a|" and a newline give ":1" and "/tmp/a": the part after the last bar holds the
// newline, which ends the loop.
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

SandboxDesktop::SandboxDesktop(const std::string& script, const std::vector<std::string>& options,
                               const std::vector<std::string>& variables) {
  const char* source = std::getenv("PAVO_SOURCE_DIR");
  std::vector<std::string> command{std::string(source ? source : ".") + "/scripts/sandbox/" +
                                   script};
  command.insert(command.end(), options.begin(), options.end());
  std::string announce = "echo \"ready|";
  // The inner bash expands the names, so the values are the ones set inside the desktop, not this
  // process's.
  for (const auto& variable : variables) announce += "$" + variable + "|";
  announce += "\"; read -r _";
  command.insert(command.end(), {"bash", "-c", announce});
  script_ = std::make_unique<ChildProcess>(command);
  const std::size_t count = variables.size();
  auto ready = [count](const std::string& output) { return fields(output).size() == count; };
  if (script_->waitUntil(ready, startLimit)) values_ = fields(script_->output());
}

SandboxDesktop::~SandboxDesktop() {
  // Closed before the wait, since the shell sits in `read` until its input ends.
  script_->closeInput();
  script_->wait(endLimit);
}

}  // namespace pavo::testing
