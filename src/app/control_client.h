#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/terminal_qr.h"

namespace pavo {

// Where a subcommand talks to its user.
struct ControlTerminal {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
  // `out` is a terminal: the QR code is painted black on white, the countdown keeps one line.
  bool tty = false;
  // The terminal's size: `pair` draws its code only where it fits; none draws it anyway.
  std::optional<TerminalSize> size;
  bool interactive = false;  // `in` is a terminal to ask on
  int stopFd = -1;           // readable on Ctrl-C: `pair` hides its code and ends
};

// Runs one subcommand (`line.mode` is `control`) against the host listening at `path`;
// returns the exit status (`exitStatus`): done, failed with a one-line reason on `err`, notReady
// for `status` while the host does not listen, interrupted after Ctrl-C.
int runControl(const CommandLine& line, const std::string& path, const ControlTerminal& terminal);

// The same from the command line, at the running host's socket, Ctrl-C watched.
int runControlCommand(const CommandLine& line);

}  // namespace pavo
