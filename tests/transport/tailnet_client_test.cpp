#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/scoped_environment.h"
#include "support/skip_or_fail.h"
#include "transport/child_run.h"
#include "transport/tailnet.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using Clock = std::chrono::steady_clock;

std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// The iterator's own descriptor is in the count too. It adds the same one each time, so compare
// two calls rather than read one as an exact figure.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// True when this process has no child left, neither running nor unreaped.
bool noChildren() {
  siginfo_t info{};
  // WNOWAIT leaves an exited child unreaped, so the check does not clean up what it is looking
  // for. A child still running makes waitid return 0, which also counts as false.
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// Writes small client scripts into a private directory.
class TailnetClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavo-tailnet-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so pattern may be copied to dir_ only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    fs::path path = dir_ / name;
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before anything executes it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(TailnetClient, ReturnsTheOutputOfASuccessfulRun) {
  auto client = script("ok", "printf '%s|' \"$@\"; echo err >&2");
  EXPECT_EQ(text(Tailnet::run({"status", "--json"}, {client})), "status|--json|");
}

TEST_F(TailnetClient, ArgumentsReachTheClientLiterally) {
  auto client = script("echo", "printf '%s|' \"$@\"");
  auto marker = path("touched");
  // A shell parsing these arguments would create the marker through either the ";" or the
  // "$(...)", and would expand "*" to file names.
  std::string odd = "; touch " + marker + " $(touch " + marker + ")";
  EXPECT_EQ(text(runChild(client, {odd, "*"}, {})), odd + "|*|");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TailnetClient, ChildSeesHostEnvironmentWithTheCliMarker) {
  // Starting from "0" shows that the marker is overwritten even when the host already has a value
  // for it.
  ScopedEnvironment marker("TAILSCALE_BE_CLI", "0");
  ScopedEnvironment own("PAVO_TAILNET_TEST", "kept");
  auto client = script("env", "echo \"$TAILSCALE_BE_CLI $PAVO_TAILNET_TEST\"");
  EXPECT_EQ(text(Tailnet::run({"ip", "-4"}, {client})), "1 kept\n");
}

TEST_F(TailnetClient, InputIsTheNullDevice) {
  // cat ends only at end of input, so inherited input such as a terminal could keep it waiting.
  auto client = script("cat", "exec cat");
  EXPECT_EQ(text(runChild(client, {}, {})), "");
}

TEST_F(TailnetClient, MissingClientsYieldNoneAtOnce) {
  fs::create_directory(path("directory"));
  auto plain = script("plain", "echo 100.101.102.103");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  auto start = Clock::now();
  EXPECT_FALSE(Tailnet::run({"ip", "-4"}, {path("absent"), path("directory"), plain}));
  // A bound far below the time limit for one client shows that a location which can't be executed
  // costs no waiting.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(TailnetClient, NonZeroExitYieldsNoneAndTheNextLocationIsTried) {
  // Prints a plausible address first, so only the exit status can be the reason for rejecting it.
  auto failing = script("failing", "echo 100.101.102.103; exit 1");
  auto good = script("good", "echo 100.101.102.104");
  EXPECT_FALSE(Tailnet::run({"ip", "-4"}, {failing}));
  EXPECT_EQ(text(Tailnet::run({"ip", "-4"}, {failing, good})), "100.101.102.104\n");
}

TEST_F(TailnetClient, EmptyOutputOrASignalMovesOn) {
  auto silent = script("silent", "exit 0");
  auto killed = script("killed", "echo 100.101.102.103; kill -9 $$");
  auto good = script("good", "echo 100.101.102.104");
  // runChild reports a clean exit without output as empty bytes; it is Tailnet::run that takes
  // this as a reason to try the next location.
  EXPECT_EQ(text(runChild(silent, {}, {})), "");
  EXPECT_FALSE(runChild(killed, {}, {}));
  EXPECT_EQ(text(Tailnet::run({"ip", "-4"}, {silent, killed, good})), "100.101.102.104\n");
}

TEST_F(TailnetClient, SlowClientIsKilledAndReapedAtTheLimit) {
  auto pidFile = path("pid");
  // exec keeps the process id, so the number written by the shell is also that of the sleep. The
  // address printed before the stall must not be returned.
  auto slow = script("slow", "echo $$ > " + pidFile + "; echo 100.101.102.103; exec sleep 30");
  auto good = script("good", "echo 100.101.102.104");
  std::size_t descriptors = openDescriptors();
  auto start = Clock::now();
  EXPECT_EQ(text(Tailnet::run({"ip", "-4"}, {slow, good})), "100.101.102.104\n");
  auto elapsed = Clock::now() - start;
  // The lower bound shows the slow client was given its time; the upper one is far below its 30 s
  // sleep.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1450));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));

  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 only tests for existence. A killed but unreaped child would still be found, so ESRCH
  // means it was reaped too.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(noChildren());
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(TailnetClient, OutputIsLimitedToFourMebibytes) {
  // 4 * 1024 * 1024 = 4194304 bytes is still accepted whole; one byte more gives no result instead
  // of a shortened one.
  auto exact = script("exact", "exec head -c 4194304 /dev/zero");
  auto over = script("over", "exec head -c 4194305 /dev/zero");
  std::size_t descriptors = openDescriptors();
  std::optional<Bytes> full = Tailnet::run({"status", "--json"}, {exact});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), Tailnet::outputLimit);
  EXPECT_FALSE(Tailnet::run({"status", "--json"}, {over}));
  EXPECT_TRUE(noChildren());
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(TailnetClient, LocationsStartWithAnAbsolutePavoTailscale) {
  const std::vector<std::string> standard{"/usr/bin/tailscale", "/usr/local/bin/tailscale"};
  {
    ScopedEnvironment chosen("PAVO_TAILSCALE", std::nullopt);
    EXPECT_EQ(Tailnet::clientLocations(), standard);
  }
  {
    ScopedEnvironment chosen("PAVO_TAILSCALE", "/opt/pavo/tailscale");
    std::vector<std::string> expected{"/opt/pavo/tailscale"};
    expected.insert(expected.end(), standard.begin(), standard.end());
    EXPECT_EQ(Tailnet::clientLocations(), expected);
  }
  // Empty, bare and relative values are ignored, leaving just the standard locations.
  for (const char* ignored : {"", "tailscale", "./tailscale"}) {
    ScopedEnvironment chosen("PAVO_TAILSCALE", ignored);
    EXPECT_EQ(Tailnet::clientLocations(), standard) << ignored;
  }
}

TEST_F(TailnetClient, AddressNeedsATunnelInterfaceCarryingIt) {
  // The client's word is not enough: it reports an address that no tunnel interface carries, so
  // address() stays empty.
  ScopedEnvironment chosen("PAVO_TAILSCALE", script("stray", "echo 100.101.102.99"));
  EXPECT_FALSE(Tailnet::isLocalTailnetAddress("100.101.102.99"));
  EXPECT_EQ(Tailnet::address(), std::nullopt);
  EXPECT_FALSE(Tailnet::isLocalTailnetAddress("127.0.0.1"));
}

// The stand-in client of scripts/sandbox, found from the source tree.
std::string standInClient() {
  if (const char* source = getenv("PAVO_SOURCE_DIR")) {
    return (fs::path(source) / "scripts/sandbox/tailscale").string();
  }
  // Two levels up from tests/transport is the source root. A relative __FILE__ makes this depend
  // on the working directory, which PAVO_SOURCE_DIR avoids.
  return (fs::path(__FILE__).parent_path() / "../../scripts/sandbox/tailscale").string();
}

TEST(TailnetSandbox, StandInClientListsTheUsersMacsAndLinuxHosts) {
  ScopedEnvironment chosen("PAVO_TAILSCALE", standInClient());
  std::vector<Peer> expected{{"pavo-host", "100.101.102.103", true},
                             {"studio-mac", "100.101.102.104", true},
                             {"build-box", "100.101.102.105", false}};
  EXPECT_EQ(Tailnet::peers(), expected);
}

// Needs the tunnel interface: run through scripts/sandbox/run.sh.
TEST(TailnetSandbox, AddressComesFromTheClientAndTheTunnelInterface) {
  if (!Tailnet::isLocalTailnetAddress("100.101.102.103")) {
    PAVO_SKIP_OR_FAIL("no tailscale interface with 100.101.102.103; use scripts/sandbox/run.sh");
  }
  ScopedEnvironment chosen("PAVO_TAILSCALE", standInClient());
  EXPECT_EQ(Tailnet::address(), "100.101.102.103");
  for (const char* viewer : {"100.101.102.104", "100.101.102.107"}) {
    EXPECT_TRUE(Tailnet::isLocalTailnetAddress(viewer)) << viewer;
  }
  EXPECT_FALSE(Tailnet::isLocalTailnetAddress("100.101.102.108"));
  EXPECT_FALSE(Tailnet::isLocalTailnetAddress("100.101.102.10"));
}

// Each thing that goes wrong on a real machine, as the stand-in client fakes it; a missing
// client is no file at any location.
TEST(TailnetSandbox, TheProblemSaysWhyThereIsNoAddress) {
  const std::vector<std::string> client{standInClient()};
  struct Case {
    std::optional<std::string> faked;
    TailnetProblem problem;
  };
  const Case cases[] = {{std::nullopt, TailnetProblem::none},
                        {"not-running", TailnetProblem::notRunning},
                        {"needs-login", TailnetProblem::needsLogin},
                        {"stopped", TailnetProblem::stopped},
                        {"no-address", TailnetProblem::noAddress}};
  for (const auto& c : cases) {
    // Scoped to the loop body, so one faked state ends before the next begins.
    ScopedEnvironment faked("SANDBOX_TAILSCALE", c.faked);
    EXPECT_EQ(Tailnet::problem(client), c.problem) << c.faked.value_or("fine");
  }
  EXPECT_EQ(Tailnet::problem({"/nonexistent/tailscale"}), TailnetProblem::notInstalled);
}

TEST(TailnetStatusProblem, ReadsTheBackendState) {
  struct Case {
    const char* status;
    TailnetProblem problem;
  };
  // A running backend still needs an IPv4 address: "fd7a::1" alone gives noAddress, as does a
  // missing Self. Text that isn't JSON, or isn't an object, counts as notRunning.
  const Case cases[] = {
      {R"({"BackendState":"NeedsMachineAuth"})", TailnetProblem::needsLogin},
      {R"({"BackendState":"Starting"})", TailnetProblem::notRunning},
      {R"({"BackendState":"NoState"})", TailnetProblem::notRunning},
      {R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a::1"]}})",
       TailnetProblem::noAddress},
      {R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.64.0.1"]}})",
       TailnetProblem::none},
      {R"({"BackendState":"Running"})", TailnetProblem::noAddress},
      {"not json", TailnetProblem::notRunning},
      {"[]", TailnetProblem::notRunning},
  };
  for (const auto& c : cases) {
    std::string_view text(c.status);
    EXPECT_EQ(Tailnet::problemIn({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              c.problem)
        << c.status;
  }
}

}  // namespace
}  // namespace pavo
