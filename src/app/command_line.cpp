/*
 * Turns a run's arguments into one CommandLine value and supplies the help and refusal texts. The
 * parser looks for the preflight flag first, then hands a leading word without a dash to the
 * subcommand branch, and otherwise folds the options into one value. Refusals travel back as a
 * value with mode `refused` and a reason, so printing and exiting are left to the caller. The
 * table of subcommand help also decides which words can be asked about, so parsing depends on it.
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

// Leaves the request's `json` flag alone; the listing subcommands set it on the value they get
// back.
CommandLine control(ControlRequest::Kind kind, std::string address = {}, bool confirmed = false) {
  CommandLine line;
  line.mode = CommandLine::Mode::control;
  line.request = ControlRequest{kind, std::move(address)};
  line.confirmed = confirmed;
  return line;
}

// An empty topic means the whole usage. It has to be let through before the lookup, since the
// table has no empty name and would refuse it.
CommandLine help(std::string_view topic) {
  if (!topic.empty() && !subcommandHelp(topic)) {
    return refused("no help for " + std::string(topic) + ": it is not a subcommand");
  }
  CommandLine line;
  line.mode = CommandLine::Mode::help;
  line.topic = std::string(topic);
  return line;
}

// Needs at least one argument, because the first is read without a check; parseCommandLine makes
// sure of it.
CommandLine subcommand(std::span<const std::string_view> arguments) {
  using Request = ControlRequest::Kind;
  std::string_view word = arguments[0];
  auto rest = arguments.subspan(1);
  if (word == "help") {
    if (rest.size() > 1) return refused("help takes one SUBCOMMAND at most");
    if (rest.empty()) return help({});
    // `help --help` becomes the topic "help", so it explains the help subcommand itself, while
    // `help pair` becomes the topic "pair".
    return help(rest[0] == "--help" || rest[0] == "-h" ? word : rest[0]);
  }
  // Comes before each subcommand's own argument rules, so `forget --help` shows help instead of
  // being refused as an unknown option. A word without a help text falls through and ends as an
  // unknown subcommand.
  if (subcommandHelp(word) && (contains(rest, "--help") || contains(rest, "-h"))) {
    return help(word);
  }
  if (word == "forget") {
    if (rest.size() != 1) return refused("forget takes one ADDRESS or --earlier");
    // Must be tested before the dash check below, which would refuse it as an unknown option.
    if (rest[0] == "--earlier") return control(Request::forgetEarlier);
    // A mistyped option such as `--earlyer` is refused here instead of going to the host as an
    // address to forget.
    if (rest[0].starts_with("-")) return refused("unknown option " + std::string(rest[0]));
    return control(Request::forget, std::string(rest[0]));
  }
  if (word == "revoke-all") {
    if (rest.empty()) return control(Request::revokeAll);
    // `--yes` changes only `confirmed`, which skips the question on this side; the request is the
    // same as without it.
    if (rest.size() == 1 && rest[0] == "--yes") return control(Request::revokeAll, {}, true);
    return refused("revoke-all takes only --yes");
  }
  if (word == "pair") {
    if (!rest.empty()) return refused("pair takes no arguments");
    return control(Request::pair);
  }
  // Both listings take the same optional flag, so they share one loop; a word that matches neither
  // falls out of it to the refusal at the end.
  const std::pair<std::string_view, Request> listings[] = {{"devices", Request::devices},
                                                           {"status", Request::status}};
  for (auto [name, kind] : listings) {
    if (word != name) continue;
    // Exactly one argument counts: `status --json` sets the flag, while `status --json --json` has
    // two and is refused.
    const bool json = rest.size() == 1 && rest[0] == "--json";
    if (!rest.empty() && !json) return refused(std::string(word) + " takes only --json");
    CommandLine line = control(kind);
    line.request.json = json;
    return line;
  }
  return refused("unknown subcommand " + std::string(word));
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  using Mode = CommandLine::Mode;
  // Scans all the arguments before anything else is judged, so `pair --pavo-preflight` runs the
  // preflight too. Of the other arguments only `--virtual` is looked at, and unknown ones are not
  // refused.
  if (contains(arguments, "--pavo-preflight")) {
    CommandLine line;
    line.mode = Mode::preflight;
    line.virtualDisplay = contains(arguments, "--virtual");
    return line;
  }
  // An empty first argument has no dash either, so it goes this way and is refused as an unknown
  // subcommand.
  if (!arguments.empty() && !arguments[0].starts_with("-")) return subcommand(arguments);
  CommandLine line;
  // Tells whether `line.mode` was set by an option; the mode alone would not show it, as it starts
  // out as `host`.
  bool command = false;
  for (std::string_view argument : arguments) {
    // Here `host` means that this argument picks no command, as with `--headless`, which only sets
    // a flag.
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
    } else if (argument == "--version" || argument == "-V") {
      chosen = Mode::version;
    } else if (argument == "--virtual") {
      // Reached only when `--pavo-preflight` is absent, because that case has already returned
      // above.
      return refused("--virtual goes with --pavo-preflight");
    } else {
      return refused("unknown option " + std::string(argument));
    }
    if (chosen == Mode::host) continue;
    // Repeating one command is allowed: `--help -h` gives the same mode twice, while `--help
    // --version` is refused at the second.
    if (command && chosen != line.mode) return refused("choose one command at a time");
    command = true;
    line.mode = chosen;
  }
  return line;
}

// The exit numbers are typed into the text, not taken from `exitStatus`, so a change there must be
// repeated here and in the subcommand texts below.
std::string usage() {
  return "Usage: pavo-host [--headless] [--test-host]\n"
         "       pavo-host --pavo-preflight [--virtual]\n"
         "       pavo-host --add-voice-device | --remove-voice-device | --help | --version\n"
         "       pavo-host pair | devices [--json] | status [--json]\n"
         "       pavo-host forget ADDRESS | forget --earlier | revoke-all [--yes]\n"
         "       pavo-host help [SUBCOMMAND]\n"
         "\n"
         "Shares this desktop with one paired Pavo Control viewer over Tailscale. Runs in an X11\n"
         "session, on GNOME on Wayland and on wlroots compositors on Wayland (sway, Hyprland,\n"
         "labwc, river); more desktops may come.\n"
         "\n"
         "  (no option)            the host with its tray item and window on this desktop;\n"
         "                         without a desktop, the host without windows\n"
         "  --headless             the host without windows, for servers\n"
         "  --test-host            also run the host's self-check and print its result\n"
         "  --pavo-preflight       print whether this computer is ready to host, then exit\n"
         "  --virtual              with --pavo-preflight: also test a temporary Pavo display\n"
         "  --add-voice-device     set up the Pavo Sky loopback microphone, now and at login\n"
         "  --remove-voice-device  remove the Pavo Sky loopback microphone\n"
         "  -h, --help             show this text\n"
         "  -V, --version          show the version\n"
         "\n"
         "Subcommands for the host running as this user:\n"
         "  pair                   show a pairing code here as a QR code until it is used\n"
         "  devices [--json]       list the paired devices\n"
         "  status [--json]        show the host's status and readiness\n"
         "  forget ADDRESS         forget the device paired at ADDRESS\n"
         "  forget --earlier       forget the key that earlier builds shared\n"
         "  revoke-all [--yes]     forget every device; --yes skips the question\n"
         "  help [SUBCOMMAND]      show this text, or one subcommand's\n"
         "\n"
         "Exit status: 0 done; 1 failed, or no host is running; 2 the arguments were refused;\n"
         "3 status: the host is not listening, --pavo-preflight: a check is not met;\n"
         "69 the host: no desktop it supports; 130 pair: ended with Ctrl-C.\n";
}

std::optional<std::string> subcommandHelp(std::string_view subcommand) {
  // A new subcommand needs an entry here as well as a branch in `subcommand`: without the entry,
  // `help` refuses its name and `--help` after it is not recognised.
  const std::pair<std::string_view, std::string_view> topics[] = {
      {"pair",
       "Usage: pavo-host pair\n"
       "Shows a pairing code of the running host as a QR code and as text, with its\n"
       "countdown, until a device uses it, it expires or Ctrl-C hides it. The code is drawn\n"
       "only where the whole of it fits the terminal; otherwise one line says how large the\n"
       "terminal must be.\n"
       "Exit status: 0 paired; 1 expired, hidden in the window or refused; 130 Ctrl-C.\n"},
      {"devices",
       "Usage: pavo-host devices [--json]\n"
       "Lists the paired devices by name and address, and whether the earlier builds' key is\n"
       "held. --json prints one JSON object: \"devices\" ([{\"name\", \"address\"}]) and\n"
       "\"earlierBuildsKey\" (true or false).\n"
       "Exit status: 0 listed; 1 no host is running.\n"},
      {"status",
       "Usage: pavo-host status [--json]\n"
       "Shows the host's status line, address, whether it listens, the connected device,\n"
       "its notice and its readiness rows. --json prints one JSON object: \"status\",\n"
       "\"address\" (or null), \"tailscaleProblem\" (null, \"not-installed\", \"not-running\",\n"
       "\"needs-login\", \"stopped\" or \"no-address\"), \"listening\", \"connected\",\n"
       "\"device\" ({\"name\", \"address\"} or null), \"notice\" and \"voice\" (text or\n"
       "null), \"readiness\" ([{\"title\", \"ready\"}]).\n"
       "Exit status: 0 listening; 3 running but not listening; 1 no host is running.\n"},
      {"forget",
       "Usage: pavo-host forget ADDRESS | forget --earlier\n"
       "Forgets the device paired at ADDRESS, ending its session, or the key that earlier\n"
       "builds shared.\n"
       "Exit status: 0 forgotten; 1 no such device, or no host is running.\n"},
      {"revoke-all",
       "Usage: pavo-host revoke-all [--yes]\n"
       "Forgets every paired device and the earlier builds' key, after asking; --yes does\n"
       "not ask, for scripts.\n"
       "Exit status: 0 revoked; 1 declined, or no host is running.\n"},
      {"help",
       "Usage: pavo-host help [SUBCOMMAND]\n"
       "Shows the whole usage, or one subcommand's help.\n"},
  };
  for (auto [name, text] : topics) {
    // The match is exact and case-sensitive, so "Pair" finds nothing.
    if (name == subcommand) return std::string(text);
  }
  return std::nullopt;
}

// Ends with its own newline, so it can be printed as it stands.
std::string refusal(const CommandLine& line) {
  return "pavo-host: " + line.problem + "\nTry 'pavo-host --help'.\n";
}

}  // namespace pavo
