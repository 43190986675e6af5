#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/support/paired_device.h"
#include "support/child_process.h"
#include "support/skip_or_fail.h"

namespace pavo::testing {
namespace {

// A session on Xorg with the dummy driver while xrandr changes the shown screen under it.
class ScreenChangesE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!XServer::dummyAvailable()) PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
    painter.reset();
    xServer.reset();
    xServer = std::make_unique<XServer>(DummyXorg{});
    ASSERT_TRUE(xServer->running()) << xServer->problem();
    painter = std::make_unique<ScreenPainter>();
    ASSERT_TRUE(pairDevice(viewerAddress, key));
  }

  // The viewer's link goes while the loop it posts to still exists.
  void TearDown() override {
    if (phone) phone->close();
    phone.reset();
    host.reset();
    HostE2E::TearDown();
  }

  void openSession() {
    host = startHost();
    ASSERT_TRUE(hostAccepts(20.0)) << host->output() << host->errors();
    phone = viewer(key);
    phone->connect(Control{Control::Open{automaticH264()}});
    ASSERT_TRUE(runUntil(
        loop, [&] { return phone->log().videos > 0; }, 30.0))
        << host->output() << host->errors();
  }

  static void xrandr(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess run(argv);
    EXPECT_EQ(run.wait(10.0), 0) << run.output();
  }

  std::size_t negotiates() const {
    const auto& controls = phone->log().controls;
    return std::size_t(std::count(controls.begin(), controls.end(), "negotiate"));
  }

  // After a change made at `changedAt`: a new `negotiate` for a `width` x `height` screen within
  // `seconds`, then video again. Returns how long the negotiate took.
  std::optional<double> restartedAt(int width, int height, std::size_t before, double changedAt,
                                    double seconds) {
    const auto& log = phone->log();
    std::optional<double> negotiatedAt;
    int videosThen = 0;
    runUntil(
        loop,
        [&] {
          if (!negotiatedAt && negotiates() > before && log.negotiate->logicalWidth == width &&
              log.negotiate->logicalHeight == height) {
            negotiatedAt = loop.uptime();
            videosThen = log.videos;
          }
          return log.closed.has_value() || (negotiatedAt && log.videos > videosThen);
        },
        seconds);
    if (!negotiatedAt || log.videos <= videosThen) return std::nullopt;
    return *negotiatedAt - changedAt;
  }

  Bytes key = testKey(9);
  std::unique_ptr<HostProcess> host;
  std::shared_ptr<TestViewer> phone;
};

// The screen-size watch looks every 0.5 s, so a restart comes within about that; the capture
// meanwhile follows the new mode instead of failing.
TEST_F(ScreenChangesE2E, AResizedScreenRestartsTheVideoAtItsNewSize) {
  openSession();
  if (HasFatalFailure()) return;
  struct Mode {
    int width;
    int height;
  };
  const Mode modes[] = {{1280, 800}, {1920, 1080}, {1024, 768}, {1512, 982}};
  for (int attempt = 0; attempt < 20; ++attempt) {
    const Mode mode = modes[attempt % 4];
    const std::size_t before = negotiates();
    const double changedAt = loop.uptime();
    xrandr({"--output", "DUMMY0", "--mode",
            std::to_string(mode.width) + "x" + std::to_string(mode.height)});
    auto took = restartedAt(mode.width, mode.height, before, changedAt, 5.0);
    ASSERT_TRUE(took) << "attempt " << attempt << ", closed: " << phone->log().closed.value_or("no")
                      << "\n"
                      << host->errors();
    EXPECT_LT(*took, 0.8) << "attempt " << attempt;
  }
  EXPECT_FALSE(phone->log().closed);
}

// Main is the primary output; switching the shown primary off leaves DUMMY0 as main, and the
// display watch moves the session there at its next look.
TEST_F(ScreenChangesE2E, ASwitchedOffScreenHandsTheSessionToMain) {
  xrandr({"--addmode", "DUMMY1", "1024x768"});
  xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0", "--primary"});
  openSession();
  if (HasFatalFailure()) return;
  ASSERT_EQ(phone->log().negotiate->logicalWidth, 1024);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::size_t before = negotiates();
    double changedAt = loop.uptime();
    xrandr({"--output", "DUMMY1", "--off"});
    ASSERT_TRUE(restartedAt(1920, 1080, before, changedAt, 5.0))
        << "attempt " << attempt << ", closed: " << phone->log().closed.value_or("no") << "\n"
        << host->errors();
    before = negotiates();
    changedAt = loop.uptime();
    xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0", "--primary"});
    ASSERT_TRUE(restartedAt(1024, 768, before, changedAt, 5.0))
        << "attempt " << attempt << ", closed: " << phone->log().closed.value_or("no");
  }
  EXPECT_FALSE(phone->log().closed);
}

}  // namespace
}  // namespace pavo::testing
