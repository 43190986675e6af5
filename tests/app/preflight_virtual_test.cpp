#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/preflight_run.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "selftest/host_preflight.h"
#include "support/child_process.h"
#include "support/skip_or_fail.h"
#include "support/x_server.h"

namespace pavo::testing {
namespace {

// The preflight's virtual display test for real, on the dummy Xorg's spare outputs.
class PreflightVirtualTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!XServer::dummyAvailable()) PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
    config_ = std::filesystem::temp_directory_path() /
              ("pavo-preflight-virtual-" + std::to_string(getpid()));
    std::filesystem::create_directories(config_ / "pavo-host");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    std::ofstream(config_ / "pavo-host/defaults.json") << R"({"allowPavoDisplay": true})";
    server = std::make_unique<XServer>(DummyXorg{});
    ASSERT_TRUE(server->running()) << server->problem();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped, and the path is then still empty.
    if (!config_.empty()) std::filesystem::remove_all(config_);
  }

  int run() {
    lines.clear();
    return runPreflight(true, [this](const std::string& line) { lines.push_back(line); });
  }
  static std::string xrandr() {
    ChildProcess run({"xrandr"});
    EXPECT_EQ(run.wait(10.0), 0) << run.output();
    return run.output();
  }
  std::string printed() const {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }

  std::filesystem::path config_;
  std::unique_ptr<XServer> server;
  std::vector<std::string> lines;
};

TEST_F(PreflightVirtualTest, CapturesAFrameFromATemporaryDisplayAndRemovesIt) {
  // Passed, but the main display check below is not met.
  EXPECT_EQ(run(), HostPreflight::notReadyStatus) << printed();
  ASSERT_EQ(lines.size(), 13u) << printed();
  EXPECT_EQ(lines[5], "PASS Pavo display enabled");
  EXPECT_EQ(lines[6], "CHECK Pavo main display enabled");
  EXPECT_EQ(lines[10], "Active displays 1");
  EXPECT_TRUE(std::regex_match(
      lines[11],
      std::regex("PASS  Captured and encoded a virtual display frame (H\\.264|HEVC) 1426 × 1004")))
      << lines[11];
  EXPECT_EQ(lines[12], "PASS  Temporary display removed");
  std::string state = xrandr();
  EXPECT_NE(state.find("current 1920 x 1080"), std::string::npos) << state;
  EXPECT_EQ(state.find("1426x1004+"), std::string::npos) << state;
}

TEST_F(PreflightVirtualTest, LeavesAPavoDisplayInUseAlone) {
  // Made in a child that exits without cleaning up, as a running session's display stands.
  pid_t child = fork();
  if (child == 0) {
    RandrPavoMonitors component;
    // _exit runs neither the destructor of component nor the exit handlers inherited from the test
    // process.
    _exit(component.create(800, 1600) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Without a display made by the child, the refusal below would have nothing to refuse.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(lines.size(), 12u) << printed();
  EXPECT_EQ(lines[10], "Active displays 2");
  EXPECT_EQ(lines[11],
            "FAIL  A Pavo display already exists. Leave the active session undisturbed.");
  // Still in place to the right of the 1920 pixel wide screen, so the refused run did not move or
  // remove it.
  EXPECT_NE(xrandr().find("800x1600+1920+0"), std::string::npos);
}

}  // namespace
}  // namespace pavo::testing
