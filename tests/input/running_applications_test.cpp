#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "input/linux/cgroup_running_applications.h"
#include "support/running_application_stand_in.h"

namespace pavo {
namespace {

// A path component has to read app-, launcher, -, id, -, instance, .scope. It need not be the last
// one, as the row ending in /sub shows, and the hierarchy number in front does not matter.
TEST(RunningApplications, ScopeNamesAreMatchedAsPlainText) {
  const std::string id = "com.openai.codex";
  struct Case {
    std::string line;
    bool expected;
  } cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-flatpak-com.openai.codex-48213.scope",
       true},
      {"0::/user.slice/user@1000.service/app.slice/app-gnome-com.openai.codex-2231.scope", true},
      {"0::/user.slice/user@1000.service/app.slice/app-gnome-com.openai.codex-2231.scope/sub",
       true},
      {"0::/app.slice/app-gnome-com.openai.codex.scope", false},      // no instance part
      {"0::/app.slice/app-gnome-com.openai.codexer-1.scope", false},  // another id
      {"0::/app.slice/app-gnome-org.com.openai.codex-1.scope", false},
      {"0::/app.slice/app-gnome-com.openai.codex-1.service", false},  // not a scope
      {"0::/app.slice/snap-com.openai.codex-1.scope", false},
      {"0::/app.slice/app-com.openai.codex-1.scope", false},  // the launcher part is missing
      {"0::/app.slice/app-flatpak-comXopenaiXcodex-1.scope", false},  // dots are not wildcards
      {"1:name=systemd:/app-x-com.openai.codex-9.scope", true},
      {"garbage", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cgroupNamesApplication(c.line, id), c.expected) << c.line;
  // An empty id matches nothing, even where the name has an empty place for it.
  EXPECT_FALSE(cgroupNamesApplication("0::/app-x--1.scope", ""));
  EXPECT_FALSE(cgroupNamesApplication("0::/app-x-*-1.scope", "com.openai.codex"));
  // The asterisk matches only itself, whether it stands in the id or in the scope name.
  EXPECT_TRUE(cgroupNamesApplication("0::/app-x-*-1.scope", "*"));
}

class RunningApplicationsProc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running at the same time out of each
    // other's directories.
    root_ = std::filesystem::temp_directory_path() /
            ("pavo-proc-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void process(const std::string& name, const std::string& cgroup) {
    std::filesystem::create_directories(root_ / name);
    std::ofstream(root_ / name / "cgroup") << cgroup;
  }

  std::filesystem::path root_;
};

TEST_F(RunningApplicationsProc, AnyProcessInTheApplicationsScopeCounts) {
  process("1", "0::/init.scope\n");
  process("self", "0::/app.slice/app-flatpak-com.openai.sky.dive-1.scope\n");  // not a pid
  process("4711", "0::/user.slice/app.slice/app-gnome-org.gnome.Terminal-3.scope\n");
  // The match is on the second line, so the search must not stop at the first hierarchy.
  process("4712", "12:pids:/\n0::/user.slice/app.slice/app-flatpak-com.openai.codex-77.scope\n");
  std::filesystem::create_directories(root_ / "4713");  // ended while listed: no cgroup file
  CgroupRunningApplications applications(root_);
  EXPECT_TRUE(applications.isRunning("com.openai.codex"));
  EXPECT_FALSE(applications.isRunning("com.openai.sky.dive"));
  EXPECT_TRUE(applications.isRunning("org.gnome.Terminal"));
  // The start of an id is not enough, although com.openai.codex is running.
  EXPECT_FALSE(applications.isRunning("com.openai"));
}

// The stand-in that gives a probe of the host a running voice application, seen through the
// real process list.
TEST(RunningApplications, TheStandInCountsOnTheRealProcessListUntilItEnds) {
  CgroupRunningApplications applications;
  const std::string id = "com.openai.sky.dive";
  ASSERT_FALSE(applications.isRunning(id)) << "a voice application already runs here";
  {
    testing::RunningApplicationStandIn standIn(id);
    if (!standIn.running()) GTEST_SKIP() << "no cgroup hierarchy this process may write to";
    EXPECT_TRUE(applications.isRunning(id));
    EXPECT_FALSE(applications.isRunning("com.openai.codex"));
  }
  EXPECT_FALSE(applications.isRunning(id));
}

TEST(RunningApplications, TheRealProcessListHasNoSuchApplication) {
  CgroupRunningApplications applications;
  EXPECT_FALSE(applications.isRunning("app.pavo.never.installed"));
  // A process directory that cannot be listed gives false rather than an exception.
  EXPECT_FALSE(CgroupRunningApplications("/nonexistent-proc").isRunning("com.openai.codex"));
}

}  // namespace
}  // namespace pavo
