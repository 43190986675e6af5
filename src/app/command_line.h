#pragma once

#include <optional>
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
  // `help SUBCOMMAND` or `SUBCOMMAND --help`: the subcommand; empty for the whole usage.
  std::string topic;
  // Why the arguments were refused; empty otherwise.
  std::string problem;
};

// The exit statuses of every mode, documented in the usage and the manual page.
namespace exitStatus {
inline constexpr int done = 0;
// Failed, or no host runs to ask: one line on standard error says why.
inline constexpr int failed = 1;
// The arguments were refused.
inline constexpr int usage = 2;
// `status`: the host runs but is not listening; `--pavo-preflight`: a check is not met.
inline constexpr int notReady = 3;
// `pair` ended by Ctrl-C. (The host in a session it has no desktop for: 69,
// `unsupportedSessionStatus`.)
inline constexpr int interrupted = 130;
}  // namespace exitStatus

// "--pavo-preflight" anywhere runs the preflight, whatever else is there; otherwise every
// argument must be one this program knows, and at most one command among them. A first
// argument without a dash is a subcommand for the running host, with its own arguments;
// "help" is one too, and "--help" after any subcommand asks for its help.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// The "--help" text: every mode with one line each, the desktops and the exit statuses.
std::string usage();
// The help of one subcommand ("pair", "status", …); none for a word that is not one.
std::optional<std::string> subcommandHelp(std::string_view subcommand);
// What a refused command line prints on standard error: its problem and where help is.
std::string refusal(const CommandLine& line);

}  // namespace pavo
