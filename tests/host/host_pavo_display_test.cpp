// A session's display choices down to the real RandR outputs of the dummy Xorg, witnessed by
// xrandr: the video moves to the Pavo display and the end of the session removes it.
#include <gtest/gtest.h>

#include <string>

#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "host/host_fixture.h"
#include "support/skip_or_fail.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::ChildProcess;
using testing::LinkViewer;

// Only the displays are real here. The desktops are still the fixture's recorded ones, and the
// display in their settings tells where the video would be captured.
class HostPavoDisplayTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (!testing::XServer::dummyAvailable())
      PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
    x_ = std::make_unique<testing::XServer>(testing::DummyXorg{});
    ASSERT_TRUE(x_->running()) << x_->problem();
    auto opened = RandrDisplayServer::open();
    ASSERT_TRUE(opened) << opened.error().message;
    randr_ = std::move(*opened);
    // Needs the opened RandR server, and so cannot be built before this point. The host gets only
    // a raw pointer to it below.
    controller_ = std::make_unique<VirtualMonitorController>(loop, *randr_, layout_, component_);
    displayServer = randr_.get();
    monitorController = controller_.get();
    // Both permissions are stored before a session opens, because the host starts inside
    // openSession().
    ASSERT_TRUE(defaults.setAllowPavoDisplay(true));
    ASSERT_TRUE(defaults.setAllowPavoPrimary(true));
  }
  // The controller goes before the displays it uses.
  void TearDown() override {
    // The host holds a pointer to the controller and so has to go first. After a skipped SetUp
    // both pointers are null and the resets do nothing.
    host.reset();
    controller_.reset();
  }

  static std::string xrandr() {
    ChildProcess run({"xrandr"});
    // A failed xrandr would print no outputs, and the searches would then blame the layout;
    // checking the exit status names the real cause.
    EXPECT_EQ(run.wait(10.0), 0) << run.output();
    return run.output();
  }
  LinkViewer& openWithMonitors() {
    ViewerPreferences preferences;
    preferences.supportsMonitors = true;
    auto& viewer = openSession(preferences);
    EXPECT_TRUE(host->connected());
    // The first desktop may follow the connection a little later. Waiting for it here keeps
    // choose() from counting it as the result of a switch.
    EXPECT_TRUE(settle([&] { return !desktops.made.empty(); }));
    return viewer;
  }
  // Selects and waits for the desktop that follows the switch, which waits on the clock for
  // the display to come up.
  void choose(LinkViewer& viewer, const DisplayTarget& target, int width, int height) {
    auto made = desktops.made.size();
    viewer.send(Control{Control::SelectDisplay{target, width, height}});
    // Each round first lets messages through in real time and then moves the clock, up to 50 × 0.1
    // = 5 virtual seconds. The loop ends as soon as one more desktop exists than before the
    // request.
    for (int step = 0; step < 50 && desktops.made.size() == made; ++step) {
      drain(0.02);
      loop.advance(0.1);
    }
    EXPECT_GT(desktops.made.size(), made) << "no new desktop";
  }

  std::unique_ptr<testing::XServer> x_;
  std::unique_ptr<RandrDisplayServer> randr_;
  RandrDisplayLayout layout_;
  RandrPavoMonitors component_;
  std::unique_ptr<VirtualMonitorController> controller_;
};

TEST_F(HostPavoDisplayTest, ExtendedMovesTheVideoToANewDisplayThatTheSessionsEndRemoves) {
  auto& viewer = openWithMonitors();
  EXPECT_EQ(desktops.last().settings.display, randr_->mainDisplay());
  choose(viewer, DisplayTarget::extended(), 390, 844);
  auto pavo = controller_->virtualID();
  ASSERT_TRUE(pavo);
  EXPECT_EQ(desktops.last().settings.display, *pavo);
  // The 390 × 844 request ends in an 800x1600 mode, placed at x = 1920, directly right of the
  // 1920-wide main display.
  EXPECT_NE(xrandr().find("DUMMY1 connected 800x1600+1920+0"), std::string::npos) << xrandr();

  // Repeating the request must not build another desktop, so the count is compared after both the
  // message and a second of clock time have passed.
  auto made = desktops.made.size();
  viewer.send(Control{Control::SelectDisplay{DisplayTarget::extended(), 390, 844}});
  drain(0.1);
  loop.advance(1);
  EXPECT_EQ(desktops.made.size(), made) << "the same viewport changes nothing";

  viewer.send(Control{Control::Disconnect{}});
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  EXPECT_FALSE(randr_->isActive(*pavo));
  // The whole screen was 1920 + 800 = 2720 wide with both displays lit. Its return to 1920 x 1080
  // shows that the layout shrank too, beyond the output being switched off.
  EXPECT_NE(xrandr().find("current 1920 x 1080"), std::string::npos) << xrandr();
}

TEST_F(HostPavoDisplayTest, PrimaryMakesItTheMainDisplayUntilMainIsChosenAgain) {
  auto& viewer = openWithMonitors();
  choose(viewer, DisplayTarget::primary(), 390, 844);
  std::string state = xrandr();
  // The new display takes the origin as primary, and the old main one moves right by its width, to
  // x = 800.
  EXPECT_NE(state.find("DUMMY1 connected primary 800x1600+0+0"), std::string::npos) << state;
  EXPECT_NE(state.find("DUMMY0 connected 1920x1080+800+0"), std::string::npos) << state;
  EXPECT_EQ(desktops.last().settings.display, controller_->virtualID());
  // Going back to the main display names no size, hence the zeros. DUMMY0 must then be primary at
  // the origin again.
  choose(viewer, DisplayTarget::main(), 0, 0);
  state = xrandr();
  EXPECT_NE(state.find("DUMMY0 connected primary 1920x1080+0+0"), std::string::npos) << state;
  EXPECT_EQ(desktops.last().settings.display, randr_->mainDisplay());
}

}  // namespace
}  // namespace pavo
