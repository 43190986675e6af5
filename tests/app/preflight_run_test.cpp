#include "app/preflight_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "selftest/host_preflight.h"
#include "settings/linux/xdg_autostart.h"
#include "support/x_server.h"
#include "transport/tailnet.h"

namespace pavo::testing {
namespace {

// A private configuration directory, so the defaults and the autostart entry are the test's.
class HostPreflightOnX : public ::testing::Test {
 public:
  HostPreflightOnX()
      : config_(std::filesystem::temp_directory_path() /
                ("pavo-preflight-run-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(config_ / "autostart");
    std::filesystem::create_directories(config_ / "pavo-host");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // No sound server either, whatever the sandbox runs: the loopback line stays "CHECK".
    setenv("PULSE_SERVER", ("unix:" + (config_ / "no-sound-server").string()).c_str(), 1);
  }
  ~HostPreflightOnX() override { std::filesystem::remove_all(config_); }

  // The file's parent must exist, since a stream creates no directories; the constructor makes the
  // two that are used.
  void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(config_ / file) << text;
  }

  int run(bool virtualDisplay) {
    // Tests index into the lines by position, so output from an earlier run must not stay in
    // front.
    lines.clear();
    return runPreflight(virtualDisplay, [this](const std::string& line) { lines.push_back(line); });
  }

  std::filesystem::path config_;
  XServer xServer{800, 600};
  std::vector<std::string> lines;
};

TEST_F(HostPreflightOnX, ReportsThisMachineInElevenLines) {
  ASSERT_TRUE(xServer.running()) << xServer.problem();
  write("autostart/pavo-host.desktop", "[Desktop Entry]\nType=Application\nExec=pavo-host\n");
  // Allowed, but this X server has no output for a virtual display.
  write("pavo-host/defaults.json", R"({"allowPavoDisplay": true, "allowPavoPrimary": true})");
  EXPECT_EQ(run(false), HostPreflight::notReadyStatus) << "the CHECK lines below";
  ASSERT_EQ(lines.size(), 11u);
  if (Tailnet::isLocalTailnetAddress("100.101.102.103")) {
    EXPECT_EQ(lines[0], "PASS Tailscale address on local VPN") << "the sandbox's stand-in client";
  }
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                "PASS Hosting enabled", "PASS Screen Recording", "PASS Accessibility",
                "PASS Event posting", "CHECK Pavo display enabled",
                "CHECK Pavo main display enabled", "CHECK Pavo Sky microphone loaded",
                "CHECK Voice app running (com.openai.codex or com.openai.sky.dive)",
                "PASS Open Pavo Host at login", "Active displays 1"}));
}

TEST_F(HostPreflightOnX, VirtualTestFailsWithoutAVirtualDisplay) {
  ASSERT_TRUE(xServer.running()) << xServer.problem();
  write("pavo-host/defaults.json", R"({"allowPavoDisplay": true})");
  EXPECT_EQ(run(true), 1);
  // The virtual display test adds its verdict after the usual eleven lines, and that FAIL line
  // goes with the status of 1.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[5], "CHECK Pavo display enabled");
  EXPECT_EQ(lines[11], "FAIL  Enable Pavo Display and Screen Recording first.");
}

TEST_F(HostPreflightOnX, ReportsNoScreenWithoutAnXServer) {
  unsetenv("DISPLAY");
  EXPECT_EQ(run(false), HostPreflight::notReadyStatus);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], "CHECK Screen Recording");
  EXPECT_EQ(lines[3], "CHECK Accessibility");
  EXPECT_EQ(lines[10], "Active displays 0");
}

TEST(HostPreflightLoginItem, IsEnabledWhileTheAutostartEntryStandsAndIsNotSwitchedOff) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    bool enabled;
  };
  // An entry counts when it has a [Desktop Entry] group that neither hides it nor switches it off.
  // Keys in other groups are ignored, and spaces around the equals sign are accepted, as in the
  // switched off row.
  const Case cases[] = {
      {"no entry", std::nullopt, false},
      {"a plain entry", "[Desktop Entry]\nType=Application\nExec=pavo-host\n", true},
      {"hidden", "[Desktop Entry]\nExec=pavo-host\nHidden=true\n", false},
      {"switched off", "[Desktop Entry]\nExec=pavo-host\nX-GNOME-Autostart-enabled = false\n",
       false},
      {"switched on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"hidden only in another group", "[Desktop Entry]\nExec=a\n[Desktop Action x]\nHidden=true\n",
       true},
      {"no desktop entry group", "Exec=pavo-host\n", false},
  };
  auto file = std::filesystem::temp_directory_path() /
              ("pavo-autostart-" + std::to_string(getpid()) + ".desktop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without an entry writes nothing, so a file left by an earlier row or run would be read
    // in its place.
    std::filesystem::remove(file);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // enabled() reads it.
    if (c.entry) std::ofstream(file) << *c.entry;
    EXPECT_EQ(XdgAutostart(file).enabled(), c.enabled);
  }
  std::filesystem::remove(file);
}

TEST(HostPreflightLoginItem, LivesUnderTheUsersConfigurationDirectory) {
  setenv("XDG_CONFIG_HOME", "/tmp/pavo-config", 1);
  EXPECT_EQ(XdgAutostart::standardPath(), "/tmp/pavo-config/autostart/pavo-host.desktop");
  // The XDG specification has relative paths ignored, so the lookup falls back to .config under
  // HOME.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(XdgAutostart::standardPath(), "/home/someone/.config/autostart/pavo-host.desktop");
}

}  // namespace
}  // namespace pavo::testing
