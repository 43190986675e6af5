// pavo-host installed into a scratch prefix the way `cmake --install` installs it: the files
// where a desktop and systemd look for them, checked by their own validators, and a program
// that runs from there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "selftest/host_preflight.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

// A status without a value never equals 0, so the checks for 0 fail for it as they do for an error
// status.
struct Run {
  std::optional<int> status;
  std::string output;
};

// Waits for the program before taking its output, so the text is complete when the program ended
// within the time given.
Run run(const std::vector<std::string>& argv, double seconds = 60) {
  ChildProcess child(argv);
  auto status = child.wait(seconds);
  return {status, child.output()};
}

// A file that can't be opened gives an empty string, so a search in it fails the test instead of
// throwing.
std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstalledE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Lies inside config, so the base TearDown removes the installed files along with the rest.
    prefix = config / "prefix";
    // Installs from the build directory anew for each test; what is to be installed must have been
    // built before.
    auto installed = run({PAVO_CMAKE, "--install", PAVO_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
  }

  fs::path prefix;
};

TEST_F(InstalledE2E, PutsEachFileWhereADesktopAndSystemdLook) {
  for (const char* file : {"bin/pavo-host", "share/applications/pavo-host.desktop",
                           "share/icons/hicolor/scalable/apps/pavo-host.svg",
                           "share/icons/hicolor/symbolic/apps/pavo-host-idle-symbolic.svg",
                           "share/icons/hicolor/symbolic/apps/pavo-host-connected-symbolic.svg",
                           "share/icons/hicolor/symbolic/apps/pavo-host-microphone-symbolic.svg",
                           "lib/systemd/user/pavo-host.service", "share/man/man1/pavo-host.1.gz",
                           "share/doc/pavo-host/copyright", "share/doc/pavo-host/changelog.gz",
                           "share/metainfo/app.pavo.host.metainfo.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string program = (prefix / "bin" / "pavo-host").string();
  auto entry = prefix / "share/applications/pavo-host.desktop";
  auto valid = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "") << "not even a hint";
  EXPECT_NE(contents(entry).find("\nExec=" + program + "\n"), std::string::npos);
  auto unit = prefix / "lib/systemd/user/pavo-host.service";
  EXPECT_NE(contents(unit).find("\nExecStart=" + program + " --headless\n"), std::string::npos);
  // It goes with the desktop session, and stays down in a session without a desktop it supports.
  for (const char* line :
       {"\nPartOf=graphical-session.target\n", "\nAfter=graphical-session.target\n",
        "\nWantedBy=graphical-session.target\n", "\nRestartPreventExitStatus=69\n"}) {
    EXPECT_NE(contents(unit).find(line), std::string::npos) << line;
  }
}

// What software centres read: valid, and naming the installed desktop entry.
TEST_F(InstalledE2E, TheMetainfoIsValidAppStream) {
  auto metainfo = prefix / "share/metainfo/app.pavo.host.metainfo.xml";
  auto valid = run({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output.find("W:"), std::string::npos) << valid.output;
  EXPECT_NE(contents(metainfo).find(">pavo-host.desktop</launchable>"), std::string::npos);
}

TEST_F(InstalledE2E, TheUserUnitPassesSystemdsVerification) {
  // The manager of a user session, with the unit's man page found where it was installed.
  auto runtime = privateRuntimeDirectory(config / "run");
  // The colon at the end leaves an empty entry, which man replaces with its default search path,
  // so the system's own pages are still found beside the installed one.
  ScopedEnvironment manuals("MANPATH", (prefix / "share/man").string() + ":");
  auto verified = run({"systemd-analyze", "--user", "verify",
                       (prefix / "lib/systemd/user/pavo-host.service").string()});
  EXPECT_EQ(verified.status, 0) << verified.output;
  // Asked for besides the status, so that a mere warning fails the test as well.
  EXPECT_EQ(verified.output, "");
}

TEST_F(InstalledE2E, TheInstalledProgramStartsAndAnswersThePreflight) {
  const std::string program = (prefix / "bin" / "pavo-host").string();
  auto version = run({program, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "pavo-host " PAVO_VERSION "\n");
  auto preflight = run({program, "--pavo-preflight"});
  // 3 after a "CHECK" line: the sandbox has no Sky microphone, say.
  const bool ready = preflight.output.find("CHECK ") == std::string::npos;
  EXPECT_EQ(preflight.status, ready ? 0 : HostPreflight::notReadyStatus) << preflight.output;
  EXPECT_NE(preflight.output.find("PASS Tailscale address on local VPN\n"), std::string::npos)
      << preflight.output;
}

}  // namespace
}  // namespace pavo::testing
