#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pavo {

// What one run of pavo-host does, read from its arguments.
struct CommandLine {
  enum class Mode { host, preflight, addVoiceDevice, removeVoiceDevice, help, version, refused };
  Mode mode = Mode::host;
  bool headless = false;
  bool testHost = false;
  bool virtualDisplay = false;
  // Why the arguments were refused; empty otherwise.
  std::string problem;
};

// "--pavo-preflight" anywhere runs the preflight, whatever else is there; otherwise every
// argument must be one this program knows, and at most one command among them.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// The "--help" text: every mode with one line each.
std::string usage();

}  // namespace pavo
