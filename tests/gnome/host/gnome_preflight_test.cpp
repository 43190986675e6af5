#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/support/host_process.h"
#include "gnome/support/gnome_session.h"
#include "selftest/host_preflight.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

// The preflight's own configuration folder, gone with the test.
struct ConfigHome {
  fs::path path = fs::path(::testing::TempDir()) / ("pavo-preflight-" + std::to_string(getpid()));
  ~ConfigHome() { fs::remove_all(path); }
};

// Without an X display, only the GNOME backends can pass the screen and input lines.
TEST(GnomePreflight, TheLinesComeFromMutter) {
  testing::GnomeSession session;
  ASSERT_TRUE(session.running()) << session.problem();
  ConfigHome config;
  testing::HostProcess preflight({"--pavo-preflight"}, config.path);
  ASSERT_TRUE(preflight.started());
  // The Pavo display lines below are not met: not ready.
  ASSERT_EQ(preflight.wait(20.0), std::optional<int>(HostPreflight::notReadyStatus))
      << preflight.errors();
  std::vector<std::string> lines = preflight.lines();
  ASSERT_EQ(lines.size(), 11u) << preflight.output() << preflight.errors();
  EXPECT_EQ(lines[1], "PASS Hosting enabled");
  EXPECT_EQ(lines[2], "PASS Screen Recording");
  EXPECT_EQ(lines[3], "PASS Accessibility");
  EXPECT_EQ(lines[4], "PASS Event posting");
  // Not allowed in the defaults, whatever the virtual display component offers.
  EXPECT_EQ(lines[5], "CHECK Pavo display enabled");
  EXPECT_EQ(lines[6], "CHECK Pavo main display enabled");
  EXPECT_EQ(lines[10], "Active displays 1");
}

// The Pavo display not allowed in the defaults: nothing is created.
TEST(GnomePreflight, TheVirtualTestAsksForThePavoDisplay) {
  testing::GnomeSession session;
  ASSERT_TRUE(session.running()) << session.problem();
  ConfigHome config;
  testing::HostProcess preflight({"--pavo-preflight", "--virtual"}, config.path);
  ASSERT_TRUE(preflight.started());
  ASSERT_EQ(preflight.wait(20.0), std::optional<int>(1)) << preflight.errors();
  std::vector<std::string> lines = preflight.lines();
  ASSERT_EQ(lines.size(), 12u) << preflight.output() << preflight.errors();
  EXPECT_EQ(lines.back(), "FAIL  Enable Pavo Display and Screen Recording first.");
}

// Allowed in the defaults, the virtual test runs through GNOME's capture and encoder when the
// virtual display component is there, and says it is missing when it is not.
TEST(GnomePreflight, TheVirtualTestCapturesThroughMutterWhenItCan) {
  testing::GnomeSession session;
  ASSERT_TRUE(session.running()) << session.problem();
  ConfigHome config;
  fs::create_directories(config.path / "pavo-host");
  std::ofstream(config.path / "pavo-host" / "defaults.json")
      << R"({"allowPavoDisplay": true, "allowPavoPrimary": true})";
  testing::HostProcess preflight({"--pavo-preflight", "--virtual"}, config.path);
  ASSERT_TRUE(preflight.started());
  std::optional<int> status = preflight.wait(30.0);
  std::vector<std::string> lines = preflight.lines();
  ASSERT_GE(lines.size(), 12u) << preflight.output() << preflight.errors();
  if (lines[5] != "PASS Pavo display enabled") {
    EXPECT_EQ(status, std::optional<int>(1));
    EXPECT_EQ(lines.back(), "FAIL  Enable Pavo Display and Screen Recording first.");
    return;
  }
  const bool allPassed = std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("CHECK ");
  });
  EXPECT_EQ(status, std::optional<int>(allPassed ? 0 : HostPreflight::notReadyStatus))
      << preflight.output() << preflight.errors();
  ASSERT_EQ(lines.size(), 13u) << preflight.output();
  EXPECT_EQ(lines[11].rfind("PASS  Captured and encoded a virtual display frame ", 0), 0u)
      << lines[11];
  EXPECT_EQ(lines[12], "PASS  Temporary display removed");
}

}  // namespace
}  // namespace pavo
