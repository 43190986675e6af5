#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_session.h"
#include "e2e/support/host_process.h"
#include "selftest/host_preflight.h"
#include "support/scoped_environment.h"
#include "wlroots/support/sway_session.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// A scratch folder that goes with the test.
struct Scratch {
  fs::path path = fs::path(::testing::TempDir()) / ("pavo-wlroots-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() { fs::remove_all(path); }
};

TEST(WlrootsSession, SwayIsAWlrootsDesktopEvenBesideXWayland) {
  testing::SwaySession session;
  ASSERT_TRUE(session.running()) << session.problem();
  EXPECT_EQ(detectDesktopSession(), DesktopSession::wlroots);
  ScopedEnvironment xwayland("DISPLAY", ":0");
  EXPECT_EQ(detectDesktopSession(), DesktopSession::wlroots);
}

// The whole host on sway: its self-check captures the compositor's output, encodes, and
// decodes its own stream twice over the sandbox's tailnet.
TEST(WlrootsHost, TheSelfCheckPassesOnSway) {
  testing::SwaySession session;
  ASSERT_TRUE(session.running()) << session.problem();
  Scratch scratch;
  testing::HostProcess host({"--headless", "--test-host"}, scratch.path / "config");
  ASSERT_TRUE(host.started());
  EXPECT_TRUE(host.waitForOutput("Pavo check: Test passed · 1920 × 1080", 30.0))
      << host.output() << host.errors();
  host.terminate();
  EXPECT_EQ(host.wait(10.0), 0) << host.errors();
}

// Without an X display, only the wlroots backends can pass the screen and input lines.
TEST(WlrootsPreflight, TheLinesComeFromTheCompositor) {
  testing::SwaySession session;
  ASSERT_TRUE(session.running()) << session.problem();
  Scratch scratch;
  testing::HostProcess preflight({"--pavo-preflight"}, scratch.path / "config");
  ASSERT_TRUE(preflight.started());
  auto status = preflight.wait(20.0);
  std::vector<std::string> lines = preflight.lines();
  ASSERT_EQ(lines.size(), 11u) << preflight.output() << preflight.errors();
  // 3 (not ready) after a "CHECK" line: the Pavo display is not allowed here, say.
  const bool allPassed = std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("CHECK ");
  });
  EXPECT_EQ(status, std::optional<int>(allPassed ? 0 : HostPreflight::notReadyStatus))
      << preflight.output() << preflight.errors();
  EXPECT_EQ(lines[1], "PASS Hosting enabled");
  EXPECT_EQ(lines[2], "PASS Screen Recording");
  EXPECT_EQ(lines[3], "PASS Accessibility");
  EXPECT_EQ(lines[4], "PASS Event posting");
  EXPECT_EQ(lines[10], "Active displays 1");
}

}  // namespace
}  // namespace pavo
