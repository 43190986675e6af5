#pragma once

#include <span>
#include <string>
#include <string_view>

#include "control/control_protocol.h"

namespace pavo {

// What one run of pavo-host does, read from its arguments.
struct CommandLine {
  enum class Mode {
    host,
    preflight,
    addVoiceDevice,
    removeVoiceDevice,
    control,
    help,
    version,
    refused
  };
  Mode mode = Mode::host;
  bool headless = false;
  bool testHost = false;
  bool virtualDisplay = false;
  // A subcommand for the running host (`control`), and `revoke-all --yes`.
  ControlRequest request;
  bool confirmed = false;
  // Why the arguments were refused; empty otherwise.
  std::string problem;
};

// "--pavo-preflight" anywhere runs the preflight, whatever else is there; otherwise every
// argument must be one this program knows, and at most one command among them. A first
// argument without a dash is a subcommand for the running host, with its own arguments.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// The "--help" text: every mode with one line each.
std::string usage();

}  // namespace pavo
