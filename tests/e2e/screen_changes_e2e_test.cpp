#include <gtest/gtest.h>

// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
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

  Bytes key = keyOf(9);
  std::unique_ptr<HostProcess> host;
  std::shared_ptr<TestViewer> phone;
  Timer offTimer;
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

// Switches `name` off at once, on a connection of the test's own: xrandr takes several
// milliseconds to start, too long to aim at a moment.
void switchOff(Display* x, const std::string& name) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(x, resources, resources->outputs[i]);
    if (info != nullptr && name == info->name && info->crtc != 0) {
      XRRSetCrtcConfig(x, resources, info->crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0);
    }
    if (info != nullptr) XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(x, False);
}

// The shown screen goes away while its video restarts: a few milliseconds after the
// `negotiate` for it, before or while its capture starts. The session goes on with main.
TEST_F(ScreenChangesE2E, AScreenSwitchedOffAsItsVideoStartsHandsTheSessionToMain) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(x, nullptr);
  xrandr({"--addmode", "DUMMY1", "1024x768"});
  openSession();
  if (HasFatalFailure()) return;
  std::optional<double> delay;      // armed: switch DUMMY1 off this long after its negotiate
  bool switching = false;           // DUMMY1 negotiated and is going off
  std::optional<int> videosOnMain;  // the videos when main's negotiate came after that
  phone->onControl = [&](const Control& message) {
    auto* negotiate = message.get<Control::Negotiate>();
    if (!negotiate) return;
    if (switching && negotiate->logicalWidth == 1920 && negotiate->logicalHeight == 1080) {
      switching = false;
      videosOnMain = phone->log().videos;
    }
    if (!delay || negotiate->logicalWidth != 1024) return;
    double after = *std::exchange(delay, std::nullopt);
    switching = true;
    if (after == 0) return switchOff(x.get(), "DUMMY1");
    offTimer = loop.after(after, [&] { switchOff(x.get(), "DUMMY1"); });
  };
  for (double ms : {0.0, 5.0, 20.0, 100.0}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      videosOnMain.reset();
      delay = ms / 1000;
      xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0", "--primary"});
      const auto& log = phone->log();
      runUntil(
          loop, [&] { return log.closed || (videosOnMain && log.videos > *videosOnMain); }, 5.0);
      ASSERT_TRUE(videosOnMain && log.videos > *videosOnMain)
          << ms << " ms, attempt " << attempt << ", closed: " << log.closed.value_or("no")
          << ", end: " << log.endReason.value_or("none") << ", still armed: " << delay.has_value()
          << "\n"
          << host->errors();
    }
  }
  EXPECT_FALSE(phone->log().closed);
}

// Match Display under a storm of viewports that flip the mode back and forth while the
// capture reads the screen: the session goes on, at the size the last one chose.
TEST_F(ScreenChangesE2E, AStormOfViewportsEndsAtTheLastOnesSize) {
  writeDefaults(R"({"allowResize": true})");
  openSession();
  if (HasFatalFailure()) return;
  for (int storm = 0; storm < 4; ++storm) {
    const std::size_t before = negotiates();
    // 844 x 390 chooses 1920 x 1080 and 390 x 844 1024 x 768; the last is 390 x 844.
    for (int i = 0; i < 500; ++i) {
      const bool wide = i % 2 == 0;
      phone->send(Control{Control::Viewport{wide ? 844 : 390, wide ? 390 : 844, true}});
    }
    ASSERT_TRUE(restartedAt(1024, 768, before, loop.uptime(), 10.0))
        << "storm " << storm << ", closed: " << phone->log().closed.value_or("no") << "\n"
        << host->errors();
    // Back to the start for the next storm.
    phone->send(Control{Control::Viewport{844, 390, true}});
    ASSERT_TRUE(restartedAt(1920, 1080, negotiates(), loop.uptime(), 5.0))
        << "storm " << storm << ", closed: " << phone->log().closed.value_or("no");
  }
  EXPECT_FALSE(phone->log().closed);
}

}  // namespace
}  // namespace pavo::testing
