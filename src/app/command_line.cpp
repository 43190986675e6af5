#include "app/command_line.h"

#include <algorithm>

namespace pavo {
namespace {

bool contains(std::span<const std::string_view> arguments, std::string_view wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

CommandLine refused(std::string problem) {
  CommandLine line;
  line.mode = CommandLine::Mode::refused;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  using Mode = CommandLine::Mode;
  if (contains(arguments, "--pavo-preflight")) {
    CommandLine line;
    line.mode = Mode::preflight;
    line.virtualDisplay = contains(arguments, "--virtual");
    return line;
  }
  CommandLine line;
  bool command = false;
  for (std::string_view argument : arguments) {
    Mode chosen = Mode::host;
    if (argument == "--headless") {
      line.headless = true;
    } else if (argument == "--test-host") {
      line.testHost = true;
    } else if (argument == "--add-voice-device") {
      chosen = Mode::addVoiceDevice;
    } else if (argument == "--remove-voice-device") {
      chosen = Mode::removeVoiceDevice;
    } else if (argument == "--help" || argument == "-h") {
      chosen = Mode::help;
    } else if (argument == "--version") {
      chosen = Mode::version;
    } else if (argument == "--virtual") {
      return refused("--virtual goes with --pavo-preflight");
    } else {
      return refused("unknown option " + std::string(argument));
    }
    if (chosen == Mode::host) continue;
    if (command && chosen != line.mode) return refused("choose one command at a time");
    command = true;
    line.mode = chosen;
  }
  return line;
}

std::string usage() {
  return "Usage: pavo-host [--headless] [--test-host]\n"
         "       pavo-host --pavo-preflight [--virtual]\n"
         "       pavo-host --add-voice-device | --remove-voice-device | --help | --version\n"
         "\n"
         "  (no option)            the host with its tray item and window on this desktop;\n"
         "                         without a desktop, the host without windows\n"
         "  --headless             the host without windows, for servers\n"
         "  --test-host            also run the host's self-check and print its result\n"
         "  --pavo-preflight       print whether this computer is ready to host, then exit\n"
         "  --virtual              with --pavo-preflight: also test a temporary Pavo display\n"
         "  --add-voice-device     set up the Pavo Sky loopback microphone, now and at login\n"
         "  --remove-voice-device  remove the Pavo Sky loopback microphone\n"
         "  --help                 show this text\n"
         "  --version              show the version\n";
}

}  // namespace pavo
