// A host without windows paired and managed from a terminal: `pavo-host pair` in tmux, its QR
// code read off the captured screen by zbarimg, then devices, forget and revoke-all.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "e2e/support/paired_device.h"
#include "support/child_process.h"
#include "support/half_block_code.h"
#include "support/scoped_environment.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

const std::string phoneName = "Terminal Test Phone";
const std::string otherAddress = "100.101.102.105";

// A private tmux server at its own socket, running one program in a pane that stays after the
// program ends, so its screen can be read. A shell around the program keeps its exit status.
class Tmux {
 public:
  Tmux(const fs::path& folder, const std::string& program, int columns = 200, int rows = 80)
      : socket_((folder / "tmux.socket").string()), status_(folder / "status") {
    fs::remove(status_);
    // No status line: the pane is the whole window, the size the test asks for.
    std::ofstream(folder / "tmux.conf") << "set -g remain-on-exit on\nset -g status off\n";
    run({"-f", (folder / "tmux.conf").string(), "new-session", "-d", "-s", "pair", "-x",
         std::to_string(columns), "-y", std::to_string(rows),
         program + "; echo $? > '" + status_.string() + "'"});
  }
  ~Tmux() { run({"kill-server"}); }

  // The pane's text as shown, wrapped lines joined, trailing spaces kept.
  std::string screen() { return run({"capture-pane", "-p", "-J", "-t", "pair"}); }
  // The same with the lines scrolled away above it: the dead pane's own line scrolls.
  std::string history() { return run({"capture-pane", "-p", "-J", "-S", "-", "-t", "pair"}); }
  void press(const std::string& key) { run({"send-keys", "-t", "pair", key}); }
  // The program's exit status once it ended.
  std::optional<int> exitStatus() const {
    int status = -1;
    if (!(std::ifstream(status_) >> status)) return std::nullopt;
    return status;
  }

 private:
  std::string run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-u", "-S", socket_});
    ChildProcess tmux(arguments);
    tmux.wait(10);
    return tmux.output();
  }

  std::string socket_;
  fs::path status_;
};

// The line of `screen` that starts with `prefix`, or empty.
std::string lineStarting(const std::string& screen, const std::string& prefix) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  return {};
}

class TerminalE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime = privateRuntimeDirectory(config / "run");
    language = std::make_unique<ScopedEnvironment>("LANG", "C.UTF-8");
  }
  void TearDown() override {
    host.reset();
    language.reset();
    runtime.reset();
    HostE2E::TearDown();
  }

  // One subcommand to the running host: its exit status and what it printed.
  std::pair<std::optional<int>, std::string> command(const std::vector<std::string>& words) {
    std::vector<std::string> argv{HostProcess::binary()};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess run(argv);
    auto status = run.wait(15);
    return {status, run.output()};
  }

  std::unique_ptr<ScopedEnvironment> runtime, language;
  std::unique_ptr<HostProcess> host;
};

TEST_F(TerminalE2E, PairInATerminalThenListForgetAndRevokeAll) {
  ASSERT_TRUE(pairDevice(otherAddress, keyOf(7)));
  host = startHost();
  ASSERT_TRUE(hostAccepts(20.0)) << host->errors();
  ASSERT_TRUE(runUntil(
      loop, [&] { return fs::exists(config / "run" / "pavo-host" / "control"); }, 10));

  Tmux terminal(config, "'" + HostProcess::binary() + "' pair");
  std::string screen;
  ASSERT_TRUE(runUntil(
      loop, [&] { return (screen = terminal.screen()).find("s left") != std::string::npos; }, 15))
      << screen << host->errors();
  auto shown = lineStarting(screen, "pavo2.");
  auto read =
      decodeHalfBlockCode(screen.substr(0, screen.find("Scan this code")), config / "code.pgm");
  ASSERT_FALSE(shown.empty()) << screen;
  EXPECT_EQ(read, shown) << "the QR code on the terminal carries the code printed below it";
  auto pairing = parsePairingCode(read);
  ASSERT_TRUE(pairing) << pairing.error().message;
  EXPECT_EQ(pairing->address, hostAddress);

  auto enrolling = viewer(pairing->key);
  enrolling->connect(Control{Control::Enroll{phoneName}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return enrolling->log().closed.has_value(); }, 20));
  ASSERT_TRUE(enrolling->log().enrolledKey) << host->errors();
  ASSERT_TRUE(runUntil(
      loop, [&] { return terminal.exitStatus().has_value(); }, 10))
      << terminal.screen();
  EXPECT_EQ(terminal.exitStatus(), 0);
  const std::string paired = phoneName + " (" + viewerAddress + ")";
  EXPECT_EQ(lineStarting(terminal.screen(), "Paired: "), "Paired: " + paired);

  auto [listed, devices] = command({"devices"});
  EXPECT_EQ(listed, 0) << devices;
  EXPECT_NE(devices.find("Test Phone (" + otherAddress + ")\n" + paired + "\n"), std::string::npos)
      << devices;

  auto phone = viewer(*enrolling->log().enrolledKey);
  phone->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().videos > 0; }, 30))
      << host->errors();
  EXPECT_NE(command({"status"}).second.find("Connected: " + paired + "\n"), std::string::npos);
  auto [forgot, forgotten] = command({"forget", viewerAddress});
  EXPECT_EQ(forgot, 0) << forgotten;
  EXPECT_EQ(forgotten, "Forgot " + paired + ".\n");
  EXPECT_TRUE(runUntil(
      loop, [&] { return phone->log().closed.has_value(); }, 15))
      << "forgetting the phone ends its session";
  EXPECT_EQ(command({"devices"}).second,
            "Test Phone (" + otherAddress + ")\nEarlier builds’ key: not held\n");

  auto [revoked, revokedText] = command({"revoke-all", "--yes"});
  EXPECT_EQ(revoked, 0) << revokedText;
  EXPECT_EQ(command({"devices"}).second, "No paired devices.\nEarlier builds’ key: not held\n");

  // The journal's story of it, without the code or a key.
  const auto story = host->errors();
  for (const auto& line : {std::string("Pairing code shown.\n"), "Device added: " + paired + "\n",
                           "Session started: " + paired + "\n", "Session ended: " + paired + "\n",
                           "Device removed: " + paired + "\n"}) {
    EXPECT_NE(story.find(line), std::string::npos) << line << story;
  }
  EXPECT_EQ(story.find(read), std::string::npos) << "the pairing code never reaches the journal";
}

// `pair` in terminals of three sizes: where the code fits, the captured screen holds the whole
// drawing, read back by zbarimg; where not, one line says how large the terminal must be.
TEST_F(TerminalE2E, PairFitsTheTerminalOrSaysHowLargeItMustBe) {
  host = startHost();
  ASSERT_TRUE(hostAccepts(20.0)) << host->errors();
  ASSERT_TRUE(runUntil(
      loop, [&] { return fs::exists(config / "run" / "pavo-host" / "control"); }, 10));
  struct Case {
    int columns, rows;
    bool fits;
  };
  for (auto [columns, rows, fits] :
       {Case{80, 24, false}, Case{100, 40, true}, Case{60, 20, false}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    Tmux terminal(config, "'" + HostProcess::binary() + "' pair", columns, rows);
    std::string screen;
    ASSERT_TRUE(runUntil(
        loop,
        [&] {
          screen = terminal.screen();
          return screen.find("s left") != std::string::npos ||
                 screen.find("Pavo Host window.") != std::string::npos;
        },
        15))
        << screen << host->errors();
    if (!fits) {
      ASSERT_TRUE(runUntil(
          loop, [&] { return terminal.exitStatus().has_value(); }, 10));
      EXPECT_EQ(terminal.exitStatus(), 1);
      screen = terminal.history();
      auto line = lineStarting(screen, "pavo-host: ");
      EXPECT_TRUE(line.starts_with("pavo-host: The QR code needs a terminal of at least "))
          << screen;
      EXPECT_NE(line.find(", this one is " + std::to_string(columns) + "×" + std::to_string(rows) +
                          ": run `pavo-host pair` in a larger window, or show the code in the "
                          "Pavo Host window."),
                std::string::npos)
          << line;
      EXPECT_EQ(screen.find("▀"), std::string::npos) << screen;
      continue;
    }
    auto shown = lineStarting(screen, "pavo2.");
    ASSERT_FALSE(shown.empty()) << screen;
    // The drawing starts on the screen's first line: nothing scrolled away.
    EXPECT_TRUE(screen.starts_with("  ")) << screen;
    auto read =
        decodeHalfBlockCode(screen.substr(0, screen.find("Scan this code")), config / "fit.pgm");
    EXPECT_EQ(read, shown) << screen;
    terminal.press("C-c");
    ASSERT_TRUE(runUntil(
        loop, [&] { return terminal.exitStatus().has_value(); }, 10));
    EXPECT_EQ(terminal.exitStatus(), 130);
  }
}

// The real program's statuses for scripts: a listening host, a typo, no host at all.
TEST_F(TerminalE2E, ExitStatusesSayWhatHappened) {
  host = startHost();
  ASSERT_TRUE(hostAccepts(20.0)) << host->errors();
  ASSERT_TRUE(runUntil(
      loop, [&] { return fs::exists(config / "run" / "pavo-host" / "control"); }, 10));
  EXPECT_EQ(command({"status"}).first, 0);
  auto [json, text] = command({"status", "--json"});
  EXPECT_EQ(json, 0);
  EXPECT_TRUE(text.starts_with("{\"")) << text;
  auto [typo, said] = command({"stauts"});
  EXPECT_EQ(typo, 2);
  EXPECT_EQ(said, "pavo-host: unknown subcommand stauts\nTry 'pavo-host --help'.\n");
  auto [help, helped] = command({"status", "--help"});
  EXPECT_EQ(help, 0);
  EXPECT_TRUE(helped.starts_with("Usage: pavo-host status [--json]\n")) << helped;
  host.reset();
  auto [none, why] = command({"status"});
  EXPECT_EQ(none, 1);
  EXPECT_TRUE(why.starts_with("pavo-host: No Pavo Host is running")) << why;
}

// The sandbox's client logged out: the real host says so and what to do, and status is 3.
TEST_F(TerminalE2E, StatusSaysTailscaleIsLoggedOut) {
  ScopedEnvironment loggedOut("SANDBOX_TAILSCALE", "needs-login");
  host = startHost();
  ASSERT_TRUE(runUntil(
      loop, [&] { return fs::exists(config / "run" / "pavo-host" / "control"); }, 10));
  std::pair<std::optional<int>, std::string> status;
  EXPECT_TRUE(runUntil(
      loop,
      [&] {
        status = command({"status"});
        return status.second.find("\nTailscale: ") != std::string::npos;
      },
      15))
      << status.second;
  EXPECT_EQ(status.first, 3);
  EXPECT_NE(status.second.find("Address: none\nTailscale: Tailscale is logged out or waits for a "
                               "login. Sign in with “sudo tailscale up”.\n"),
            std::string::npos)
      << status.second;
  EXPECT_NE(status.second.find("  Tailscale: not ready (logged out)\n"), std::string::npos);
  EXPECT_NE(host->errors().find("Notice: Tailscale is logged out"), std::string::npos)
      << host->errors();
}

}  // namespace
}  // namespace pavo::testing
