/*
 * Feeds argument lists to parseCommandLine and checks the mode, flags and control request that
 * come back. A parameterized suite covers the host, preflight, voice device, help, version and
 * refused lines, and a plain table covers the subcommands that turn into a request for a running
 * host. The last test looks for the options in the usage text, so a renamed option has to change
 * there too.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pavo {
namespace {

using Mode = CommandLine::Mode;

// The flags default to false, so a row stops at its last true one. They are positional:
// preflightVirtual spells out two false values just to reach virtualDisplay.
struct Case {
  const char* name;
  std::vector<std::string_view> arguments;
  Mode mode;
  bool headless = false;
  bool testHost = false;
  bool virtualDisplay = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would show the parameter as raw bytes.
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
  // The problem text and the refused mode go together: a refused line must explain itself, and an
  // accepted one must leave the text empty.
  EXPECT_EQ(line.problem.empty(), c.mode != Mode::refused);
}

// The lambda turns each row's name into part of the test name, so names must be unique and made of
// letters, digits or underscores. Several refused rows combine words that are accepted alone, such
// as --headless before status.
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
        Case{"version", {"--version"}, Mode::version}, Case{"unknown", {"--bogus"}, Mode::refused},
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

struct Subcommand {
  std::vector<std::string_view> arguments;
  ControlRequest::Kind kind;
  std::string address;
  bool confirmed = false;
};

TEST(CommandLineSubcommands, AskTheRunningHost) {
  using Kind = ControlRequest::Kind;
  // The address is filled in only for a forget with an operand; --earlier selects a kind of its
  // own and leaves it empty.
  const Subcommand table[] = {{{"pair"}, Kind::pair, {}},
                              {{"devices"}, Kind::devices, {}},
                              {{"status"}, Kind::status, {}},
                              {{"forget", "100.64.0.1"}, Kind::forget, "100.64.0.1"},
                              {{"forget", "--earlier"}, Kind::forgetEarlier, {}},
                              {{"revoke-all"}, Kind::revokeAll, {}},
                              {{"revoke-all", "--yes"}, Kind::revokeAll, {}, true}};
  for (const auto& row : table) {
    const CommandLine line = parseCommandLine(row.arguments);
    EXPECT_EQ(line.mode, Mode::control) << row.arguments[0] << ": " << line.problem;
    EXPECT_EQ(line.request.kind, row.kind) << row.arguments[0];
    EXPECT_EQ(line.request.address, row.address) << row.arguments[0];
    // The confirmation sits on the command line, not in the request: revoke-all parses to the same
    // kind with or without --yes.
    EXPECT_EQ(line.confirmed, row.confirmed) << row.arguments[0];
  }
}

TEST(CommandLineUsage, NamesEveryOption) {
  const std::string text = usage();
  for (const char* option :
       {"--headless", "--test-host", "--pavo-preflight", "--virtual", "--add-voice-device",
        "--remove-voice-device", "--help", "--version", "pair", "devices", "status",
        "forget ADDRESS", "forget --earlier", "revoke-all [--yes]"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace pavo
