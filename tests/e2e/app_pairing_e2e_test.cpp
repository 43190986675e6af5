// The desktop app as a user meets it: its window on the test's X server, its controls pressed
// through the accessibility bus, the pairing code read off the screen by outside programs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "e2e/e2e_fixture.h"
#include "e2e/support/accessibility.h"
#include "e2e/support/covering_window.h"
#include "e2e/support/screen_code.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/scoped_environment.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

const std::string phoneName = "Pavo Test Phone";

// The app's mapped top-level window titled "Pavo Host", found by xdotool; 0 when none.
unsigned long hostWindow(double seconds) {
  // With --sync xdotool blocks until a window matches, so timeout bounds it. The parent waits two
  // seconds longer than that limit, 22 for hostWindow(20), so that timeout ends the search first.
  ChildProcess search({"timeout", std::to_string(seconds), "xdotool", "search", "--sync",
                       "--onlyvisible", "--name", "^Pavo Host$"});
  if (search.wait(seconds + 2) != 0) return 0;
  // stoul stops at the first character that is no digit, so of several ids, one to a line, the
  // first is taken.
  return std::stoul(search.output());
}

// Each test gets its own runtime directory (where the control socket lives) and its own
// accessibility bus.
class AppE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so the outcome is checked here
    // before more is built on it.
    if (IsSkipped() || HasFatalFailure()) return;
    runtime = privateRuntimeDirectory(config / "run");
    accessibility = std::make_unique<AccessibilityBus>();
    ASSERT_TRUE(accessibility->running()) << accessibility->problem();
  }

  // Without these resets the members would live until the fixture's destructor, after the base
  // TearDown. The app goes first, while its bus and runtime directory are still there.
  void TearDown() override {
    app.reset();
    accessibility.reset();
    runtime.reset();
    HostE2E::TearDown();
  }

  fs::path socketPath() const { return config / "run" / "pavo-host" / "control"; }

  // Starts the app and waits until its window shows and it listens.
  void open(const std::vector<std::string>& arguments = {}) {
    app = startApp(arguments);
    ASSERT_NE(hostWindow(20), 0u) << app->errors();
    ASSERT_TRUE(hostAccepts(20.0)) << app->output() << app->errors();
  }

  std::unique_ptr<ScopedEnvironment> runtime;
  std::unique_ptr<AccessibilityBus> accessibility;
  std::unique_ptr<HostProcess> app;
};

TEST_F(AppE2E, PairsAPhoneFromTheScreenThenRemovingItEndsItsSession) {
  open();
  ASSERT_TRUE(pressButton("Show pairing code", 20)) << app->errors();
  auto code = readScreenCode(xServer->display(), config / "screen.png", "pavo2.", 15);
  ASSERT_TRUE(code) << "no pairing code on the screen\n" << app->errors();
  auto pairing = parsePairingCode(*code);
  ASSERT_TRUE(pairing) << pairing.error().message;
  EXPECT_EQ(pairing->address, hostAddress);

  // The code's key is used for enrolling; the key that comes back, enrolledKey, is the one both
  // later connections use.
  auto enrolling = viewer(pairing->key);
  enrolling->connect(Control{Control::Enroll{phoneName}});
  // The close marks the end of enrolment whether or not it worked, so the key is looked for after
  // it, and the close reason explains a missing one.
  ASSERT_TRUE(runUntil(
      loop, [&] { return enrolling->log().closed.has_value(); }, 20.0))
      << app->errors();
  ASSERT_TRUE(enrolling->log().enrolledKey) << enrolling->log().closed.value_or("");
  EXPECT_EQ(enrolling->log().enrolledKey->size(), keyLength);

  auto phone = viewer(*enrolling->log().enrolledKey);
  phone->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().videos > 0; }, 30.0))
      << phone->log().closed.value_or("") << "\n"
      << app->errors();

  ASSERT_TRUE(pressButton("Devices & Settings…", 10));
  EXPECT_TRUE(waitForName(phoneName, 10)) << "the paired phone is listed";
  EXPECT_TRUE(waitForName(viewerAddress, 10)) << "with its address";
  ASSERT_TRUE(pressButton("Remove", 10));
  ASSERT_TRUE(pressButton("Revoke", 10));
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().closed.has_value(); }, 15.0))
      << "removing the phone ends its session";
  EXPECT_GT(phone->log().videos, 0);

  auto again = viewer(*enrolling->log().enrolledKey);
  again->connect(Control{Control::Open{automaticH264()}});
  // Waiting for the close first makes the missing ready a final answer and not merely an early
  // one.
  ASSERT_TRUE(runUntil(
      loop, [&] { return again->log().closed.has_value(); }, 15.0));
  EXPECT_FALSE(again->log().ready) << "the removed key no longer opens the host";
}

// A screen reader flips the Host switch by its Toggle action: hosting stops, and stays off.
TEST_F(AppE2E, TheHostSwitchsToggleActionStopsHostingAndStoresIt) {
  open();
  // An optional holding true differs from an empty one as well as from false, so a switch with no
  // state to read fails here.
  ASSERT_EQ(checkBoxChecked("Host", 20), std::optional<bool>(true)) << app->errors();
  ASSERT_TRUE(toggleCheckBox("Host", 10)) << app->errors();
  EXPECT_TRUE(eventually([] { return !hostAccepts(0.3); }, 10)) << "the listener stopped";
  EXPECT_TRUE(waitForName("Hosting paused", 10));
  EXPECT_EQ(checkBoxChecked("Host", 5), std::optional<bool>(false));
  EXPECT_TRUE(eventually(
      [&] {
        // The file is opened afresh on each try; one that is missing gives empty text and another
        // try.
        std::ifstream in(config / "pavo-host" / "defaults.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\"hosting\":false") != std::string::npos ||
               text.find("\"hosting\": false") != std::string::npos;
      },
      5))
      << "hosting false is stored";
  ASSERT_TRUE(toggleCheckBox("Host", 10));
  EXPECT_TRUE(hostAccepts(20.0)) << "and on again it listens";
}

// The running app's window is covered by another; a second launch brings it back on top.
TEST_F(AppE2E, SecondLaunchRaisesTheFirstWindowAndExitsZero) {
  open();
  unsigned long pavo = hostWindow(5);
  ASSERT_NE(pavo, 0u);
  struct stat info {};
  ASSERT_EQ(stat(socketPath().c_str(), &info), 0);
  // The mask drops the file type: a socket's 0140600 becomes 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only this user may ask the app for its window";

  CoveringWindow cover(xServer->display(), screenWidth, screenHeight);
  ASSERT_TRUE(cover.open());
  // Unless the cover starts on top, finding it below later would prove nothing.
  ASSERT_FALSE(cover.isBelow(pavo));

  // The second process gets its own directory but inherits the same runtime directory, through
  // which it reaches the first.
  HostProcess second({}, config / "second");
  EXPECT_EQ(second.wait(10), std::optional<int>(0)) << second.errors();
  EXPECT_TRUE(eventually([&] { return cover.isBelow(pavo); }, 5))
      << "the first app's window is raised";
  // wait gives an empty optional while the process runs. An exit with status 0 is still a filled
  // one, so it fails this check too.
  EXPECT_FALSE(app->wait(0.2)) << "the first app runs on";
}

TEST_F(AppE2E, SocketLeftByACrashedRunIsTakenOver) {
  fs::create_directories(socketPath().parent_path());
  fs::permissions(socketPath().parent_path(), fs::perms::owner_all);
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(stale, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socketPath().string();
  // Strictly less leaves a byte for the terminating zero, which the zeroed address supplies
  // because copy adds none.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  // bind creates the file; without a listen, connections to it are refused.
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);  // the file stays, and nobody answers on it

  open();
  // Status 0 from a second launch shows that the app answers on the path the dead socket held.
  HostProcess second({}, config / "second");
  EXPECT_EQ(second.wait(10), std::optional<int>(0)) << second.errors();
  EXPECT_FALSE(app->wait(0.2)) << app->errors();
}

TEST_F(AppE2E, AHostWithoutWindowsBesideTheAppSaysWhichRunsAndGoes) {
  open();
  HostProcess second({"--headless"}, config / "second");
  EXPECT_EQ(second.wait(10), std::optional<int>(1)) << second.errors();
  // The whole of standard error is compared, so one extra line fails the test.
  EXPECT_EQ(second.errors(), "pavo-host: Another Pavo Host is already running as this user (PID " +
                                 std::to_string(app->pid()) + ").\n");
  EXPECT_FALSE(app->wait(0.2)) << "the app runs on";
}

TEST_F(AppE2E, SigtermEndsTheAppWithStatusZeroAndRemovesItsSocket) {
  open();
  // Seen here first, so that its absence below means removal.
  ASSERT_TRUE(fs::exists(socketPath()));
  app->terminate();
  EXPECT_EQ(app->wait(5.0), std::optional<int>(0)) << app->errors();
  EXPECT_FALSE(fs::exists(socketPath()));
  // Sanitizers report to standard error, some of them at exit, so this reads it once the process
  // has ended.
  EXPECT_EQ(app->errors().find("Sanitizer"), std::string::npos) << app->errors();
}

TEST_F(AppE2E, TestHostRunsTheSelfCheckBesideTheWindow) {
  app = startApp({"--test-host"});
  ASSERT_TRUE(app->waitForOutput("Pavo check: Test passed", 60)) << app->output() << app->errors();
  EXPECT_NE(hostWindow(5), 0u);
}

}  // namespace
}  // namespace pavo::testing
