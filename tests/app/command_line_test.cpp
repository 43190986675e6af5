/*
 * Checks how parseCommandLine turns a list of arguments into a CommandLine, and the help, usage
 * and refusal texts that go with it. Most tests walk a table of rows, each with its arguments and
 * the expected outcome. Bad arguments are not reported by an exception: the result has the mode
 * refused and a problem text, which refusal turns into the message. For subcommands the tests also
 * look into the request that the result carries, and for help at its topic.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pavo {
namespace {

using Mode = CommandLine::Mode;

// The flags default to false, so a row that gives only a name, arguments and a mode also asserts
// that no flag was set. They are filled in order, which is why a row for virtualDisplay alone has
// to spell out two false values first.
struct Case {
  const char* name;
  // The views point into string literals, which last for the whole run; a view of a temporary
  // string would dangle by the time the test reads it.
  std::vector<std::string_view> arguments;
  Mode mode;
  bool headless = false;
  bool testHost = false;
  bool virtualDisplay = false;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineCases : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, ChoosesTheMode) {
  const Case& c = GetParam();
  const CommandLine line = parseCommandLine(c.arguments);
  EXPECT_EQ(line.mode, c.mode) << line.problem;
  EXPECT_EQ(line.headless, c.headless);
  EXPECT_EQ(line.testHost, c.testHost);
  EXPECT_EQ(line.virtualDisplay, c.virtualDisplay);
  // Holds in both directions: a refusal must carry a problem, and any other mode must leave it
  // empty.
  EXPECT_EQ(line.problem.empty(), c.mode != Mode::refused);
}

// The rows pin down combinations as well as single words. --virtual is accepted beside
// --pavo-preflight but refused alone, a subcommand is refused after an option, help takes at most
// one topic, and forget takes exactly one argument. The case names become test names, so they must
// be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    testing::Values(
        Case{"nothing", {}, Mode::host}, Case{"headless", {"--headless"}, Mode::host, true},
        Case{"testHostHeadless", {"--test-host", "--headless"}, Mode::host, true, true},
        Case{"preflight", {"--pavo-preflight"}, Mode::preflight},
        Case{"preflightVirtual",
             {"--virtual", "--pavo-preflight"},
             Mode::preflight,
             false,
             false,
             true},
        // The preflight wins over anything beside it, as it always has.
        Case{"preflightBesideUnknown", {"--bogus", "--pavo-preflight"}, Mode::preflight},
        Case{"addVoice", {"--add-voice-device"}, Mode::addVoiceDevice},
        Case{"removeVoice", {"--remove-voice-device"}, Mode::removeVoiceDevice},
        Case{"help", {"--help"}, Mode::help}, Case{"shortHelp", {"-h"}, Mode::help},
        Case{"version", {"--version"}, Mode::version}, Case{"shortVersion", {"-V"}, Mode::version},
        Case{"unknown", {"--bogus"}, Mode::refused}, Case{"helpWord", {"help"}, Mode::help},
        Case{"helpPair", {"help", "pair"}, Mode::help},
        Case{"pairHelp", {"pair", "--help"}, Mode::help},
        Case{"forgetHelp", {"forget", "-h"}, Mode::help},
        Case{"helpBogus", {"help", "bogus"}, Mode::refused},
        Case{"helpTwo", {"help", "pair", "status"}, Mode::refused},
        Case{"statusBogus", {"status", "--jsn"}, Mode::refused},
        Case{"pairJson", {"pair", "--json"}, Mode::refused},
        Case{"aWord", {"bogus"}, Mode::refused},
        Case{"pairWithMore", {"pair", "now"}, Mode::refused},
        Case{"forgetNothing", {"forget"}, Mode::refused},
        Case{"forgetTwo", {"forget", "100.64.0.1", "100.64.0.2"}, Mode::refused},
        Case{"forgetAnOption", {"forget", "--all"}, Mode::refused},
        Case{"revokeAllNo", {"revoke-all", "--no"}, Mode::refused},
        Case{"subcommandAfterOption", {"--headless", "status"}, Mode::refused},
        Case{"virtualAlone", {"--virtual"}, Mode::refused},
        Case{"twoCommands", {"--add-voice-device", "--help"}, Mode::refused}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// What a subcommand should produce. The address stays empty for rows without one, and confirmed is
// checked on the CommandLine itself, while json is checked on its request.
struct Subcommand {
  std::vector<std::string_view> arguments;
  ControlRequest::Kind kind;
  std::string address;
  bool confirmed = false;
  bool json = false;
};

TEST(CommandLineSubcommands, AskTheRunningHost) {
  using Kind = ControlRequest::Kind;
  // forget --earlier must give a kind of its own with an empty address, not a request to forget a
  // device called --earlier. revoke-all appears with and without --yes, so confirmed is seen both
  // ways.
  const Subcommand table[] = {{{"pair"}, Kind::pair, {}},
                              {{"devices"}, Kind::devices, {}},
                              {{"status"}, Kind::status, {}},
                              {{"status", "--json"}, Kind::status, {}, false, true},
                              {{"devices", "--json"}, Kind::devices, {}, false, true},
                              {{"forget", "100.64.0.1"}, Kind::forget, "100.64.0.1"},
                              {{"forget", "--earlier"}, Kind::forgetEarlier, {}},
                              {{"revoke-all"}, Kind::revokeAll, {}},
                              {{"revoke-all", "--yes"}, Kind::revokeAll, {}, true}};
  // The failure messages use the first argument, so a row needs at least one.
  for (const auto& row : table) {
    const CommandLine line = parseCommandLine(row.arguments);
    EXPECT_EQ(line.mode, Mode::control) << row.arguments[0] << ": " << line.problem;
    EXPECT_EQ(line.request.kind, row.kind) << row.arguments[0];
    EXPECT_EQ(line.request.address, row.address) << row.arguments[0];
    EXPECT_EQ(line.confirmed, row.confirmed) << row.arguments[0];
    EXPECT_EQ(line.request.json, row.json) << row.arguments[0];
  }
}

TEST(CommandLineHelp, EverySubcommandHasItsOwnHelp) {
  for (const char* word : {"pair", "devices", "status", "forget", "revoke-all", "help"}) {
    auto text = subcommandHelp(word);
    ASSERT_TRUE(text) << word;
    EXPECT_TRUE(text->starts_with("Usage: pavo-host " + std::string(word))) << *text;
    // Both spellings, such as "help pair" and "pair --help", must lead to the same topic.
    EXPECT_EQ(parseCommandLine(std::vector<std::string_view>{"help", word}).topic, word);
    EXPECT_EQ(parseCommandLine(std::vector<std::string_view>{word, "--help"}).topic, word);
  }
  // An unknown word gives no text at all, and help without a word leaves the topic empty.
  EXPECT_FALSE(subcommandHelp("bogus"));
  EXPECT_EQ(parseCommandLine(std::vector<std::string_view>{"help"}).topic, "");
}

// A typo gets one line and where help is, not the whole usage.
TEST(CommandLineHelp, ARefusalIsOneLineAndAPointer) {
  struct Refusal {
    std::vector<std::string_view> arguments;
    std::string text;
  };
  // The texts are compared whole, so the program's name in front, the wording and both line ends
  // count.
  const Refusal table[] = {
      {{"--hedless"}, "pavo-host: unknown option --hedless\nTry 'pavo-host --help'.\n"},
      {{"stauts"}, "pavo-host: unknown subcommand stauts\nTry 'pavo-host --help'.\n"},
      {{"status", "--jsn"}, "pavo-host: status takes only --json\nTry 'pavo-host --help'.\n"},
      {{"help", "stauts"},
       "pavo-host: no help for stauts: it is not a subcommand\nTry 'pavo-host --help'.\n"},
  };
  for (const auto& row : table) {
    const CommandLine line = parseCommandLine(row.arguments);
    ASSERT_EQ(line.mode, Mode::refused);
    EXPECT_EQ(refusal(line), row.text);
  }
}

TEST(CommandLineUsage, NamesEveryOption) {
  const std::string text = usage();
  // Each entry is searched for as a plain substring, so the layout around it may change. An entry
  // like "-h, --help" still requires both forms side by side in that order.
  for (const char* option :
       {"--headless", "--test-host", "--pavo-preflight", "--virtual", "--add-voice-device",
        "--remove-voice-device", "-h, --help", "-V, --version", "pair", "devices [--json]",
        "status [--json]", "forget ADDRESS", "forget --earlier", "revoke-all [--yes]",
        "help [SUBCOMMAND]", "X11", "GNOME on Wayland", "Exit status: 0"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace pavo
