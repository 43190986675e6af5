/*
 * Turns the program's arguments into one CommandLine value and holds the help text.
 * parseCommandLine looks for the preflight first, then hands a leading word without a dash to
 * subcommand, and otherwise walks the options one by one. Nothing is printed or run here: a bad
 * argument comes back as mode `refused` with the reason in `problem`, and parsing stops at the
 * first one. Subcommands become a ControlRequest that runControl sends to the host.
 */
#include "app/command_line.h"

#include <algorithm>
#include <utility>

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

CommandLine control(ControlRequest::Kind kind, std::string address = {}, bool confirmed = false) {
  CommandLine line;
  line.mode = CommandLine::Mode::control;
  line.request = ControlRequest{kind, std::move(address)};
  line.confirmed = confirmed;
  return line;
}

// Needs at least one argument, since the word is read without a check; parseCommandLine calls it
// only when there is one.
CommandLine subcommand(std::span<const std::string_view> arguments) {
  using Request = ControlRequest::Kind;
  std::string_view word = arguments[0];
  auto rest = arguments.subspan(1);
  if (word == "forget") {
    if (rest.size() != 1) return refused("forget takes one ADDRESS or --earlier");
    if (rest[0] == "--earlier") return control(Request::forgetEarlier);
    // A dash marks a mistyped option, which must not go to the host as an address: `forget
    // --earlyer` is refused here.
    if (rest[0].starts_with("-")) return refused("unknown option " + std::string(rest[0]));
    return control(Request::forget, std::string(rest[0]));
  }
  if (word == "revoke-all") {
    if (rest.empty()) return control(Request::revokeAll);
    // `confirmed` stays on this side: the request line sent is the same with or without --yes, and
    // only runControl's question is skipped.
    if (rest.size() == 1 && rest[0] == "--yes") return control(Request::revokeAll, {}, true);
    return refused("revoke-all takes only --yes");
  }
  const std::pair<std::string_view, Request> plain[] = {
      {"pair", Request::pair}, {"devices", Request::devices}, {"status", Request::status}};
  for (auto [name, kind] : plain) {
    if (word != name) continue;
    if (!rest.empty()) return refused(std::string(word) + " takes no arguments");
    return control(kind);
  }
  return refused("unknown subcommand " + std::string(word));
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  using Mode = CommandLine::Mode;
  // Searched before anything else, so `pair --pavo-preflight` and `--pavo-preflight --bogus` both
  // run the preflight.
  if (contains(arguments, "--pavo-preflight")) {
    CommandLine line;
    line.mode = Mode::preflight;
    line.virtualDisplay = contains(arguments, "--virtual");
    return line;
  }
  // Only the first argument can be a subcommand. In `--headless pair` the loop below meets `pair`
  // and refuses it as an unknown option, while an empty first argument lands in subcommand and is
  // refused there.
  if (!arguments.empty() && !arguments[0].starts_with("-")) return subcommand(arguments);
  CommandLine line;
  bool command = false;
  for (std::string_view argument : arguments) {
    // Mode::host doubles as "this argument is only a flag", so flags leave the mode alone and may
    // stand beside a command.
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
    // The same command twice passes, as in `--help -h`; `--help --version` is refused because help
    // is already in `line.mode`.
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
         "       pavo-host pair | devices | status | forget ADDRESS | forget --earlier\n"
         "       pavo-host revoke-all [--yes]\n"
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
         "  --version              show the version\n"
         "\n"
         "Subcommands for the host running as this user:\n"
         "  pair                   show a pairing code here as a QR code until it is used\n"
         "  devices                list the paired devices\n"
         "  status                 show the host's status and readiness\n"
         "  forget ADDRESS         forget the device paired at ADDRESS\n"
         "  forget --earlier       forget the key that earlier builds shared\n"
         "  revoke-all [--yes]     forget every device; --yes skips the question\n";
}

}  // namespace pavo
