/*
 * Drives VirtualMonitorController against a real X server and compares what it reports with the
 * output of xrandr. The fixture starts the server first, then opens the displays on it and builds
 * the controller. Its select() runs a request on a virtual loop, so timeouts cost no real time
 * while the display changes themselves are real. Most tests need the dummy Xorg with its spare
 * outputs; the last one uses Xvfb to show what happens without them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "support/child_process.h"
#include "support/skip_or_fail.h"
#include "support/virtual_main_loop.h"
#include "support/x_server.h"

namespace pavo {
namespace {

std::string xrandr() {
  testing::ChildProcess run({"xrandr", "--verbose"});
  EXPECT_EQ(run.wait(10.0), 0) << run.output();
  return run.output();
}

// Searches anywhere in the text, so a pattern need not cover a whole line. Literal plus signs and
// parentheses must be escaped.
bool shows(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// Leaves a Pavo display behind as a run that ended without cleaning up would: made in a child
// process that exits without running any destructor.
void leaveAPavoDisplay(int width, int height) {
  pid_t child = fork();
  if (child == 0) {
    RandrPavoMonitors component;
    auto monitor = component.create(width, height);
    // _exit skips destructors, so `monitor` is not destroyed and its display stays behind. The
    // exit status tells the parent whether there was one.
    _exit(monitor ? 0 : 1);
  }
  int status = -1;
  // A failed ASSERT returns from this helper alone. The calling test is marked as failed but runs
  // on.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The monitor controller on real displays: the dummy Xorg, or Xvfb without virtual outputs.
class PavoDisplayTest : public ::testing::Test {
 protected:
  void start(std::unique_ptr<testing::XServer> x) {
    server = std::move(x);
    ASSERT_TRUE(server->running()) << server->problem();
    // The displays can be opened once the server runs, and the controller takes a reference to
    // them, so this order is fixed.
    auto opened = RandrDisplayServer::open();
    ASSERT_TRUE(opened) << opened.error().message;
    displays = std::move(*opened);
    controller = std::make_unique<VirtualMonitorController>(loop, *displays, layout, component);
  }
  void startDummy() {
    if (!testing::XServer::dummyAvailable())
      PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
    start(std::make_unique<testing::XServer>(testing::DummyXorg{}));
  }

  Result<void> select(const DisplayTarget& target, int width = 390, int height = 844) {
    std::optional<Result<void>> result;
    Task task = controller->select(target, width, height, true, true,
                                   [&result](Result<void> done) { result = done; });
    loop.advance(3);
    // No answer within three virtual seconds becomes an error, so callers have one kind of failure
    // to check.
    if (!result) return PavoError{"no answer"};
    return *result;
  }
  void expectSelects(const DisplayTarget& target, int width = 390, int height = 844) {
    auto result = select(target, width, height);
    EXPECT_TRUE(result) << result.error().message;
  }

  // Members are destroyed from the bottom up: the controller goes first, while the loop,
  // component, layout and displays it refers to still exist, and the server goes last.
  std::unique_ptr<testing::XServer> server;
  std::unique_ptr<RandrDisplayServer> displays;
  RandrDisplayLayout layout;
  RandrPavoMonitors component;
  testing::VirtualMainLoop loop;
  std::unique_ptr<VirtualMonitorController> controller;
};

TEST_F(PavoDisplayTest, ExtendedBringsUpTheSizedDisplayResizesItAndRemovesIt) {
  startDummy();
  expectSelects(DisplayTarget::extended());
  auto id = controller->virtualID();
  ASSERT_TRUE(id);
  EXPECT_EQ(controller->currentDisplay(), *id);
  std::string state = xrandr();
  // A 390 by 844 viewport gives an 800 by 1600 display, placed just right of the 1920 wide main
  // screen.
  EXPECT_TRUE(shows(state, "DUMMY1 connected 800x1600\\+1920\\+0"));
  EXPECT_TRUE(shows(state, "EDID: \\s*00ffffffffffff0050410156"));
  auto screens = controller->screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1], (MonitorInfo{*id, "Pavo Display", 800, 1600, false}));

  EXPECT_TRUE(controller->matches(390, 844));
  expectSelects(DisplayTarget::extended());
  EXPECT_EQ(xrandr(), state) << "the same viewport changes nothing";
  expectSelects(DisplayTarget::extended(), 844, 390);
  // Turning the viewport resizes the display in place: the identifier stays, and 844 by 390 gives
  // 1386 by 640.
  EXPECT_EQ(controller->virtualID(), id);
  EXPECT_TRUE(shows(xrandr(), "DUMMY1 connected 1386x640\\+1920\\+0"));

  controller->reset();
  std::optional<Result<void>> offline;
  Task wait = controller->waitUntilOffline(*id, [&](Result<void> done) { offline = done; });
  loop.advance(0.1);
  ASSERT_TRUE(offline);
  EXPECT_TRUE(*offline);
  state = xrandr();
  EXPECT_TRUE(shows(state, "current 1920 x 1080"));
  // Either connection state is accepted. What counts is the parenthesis straight after it, where
  // an active output would print its size and position.
  EXPECT_TRUE(shows(state, "DUMMY1 (dis)?connected \\(")) << state;
  EXPECT_EQ(controller->selection(), DisplayTarget::main());
}

TEST_F(PavoDisplayTest, PrimaryMakesItMainAtTheOriginAndMainGivesTheEarlierOneBack) {
  startDummy();
  expectSelects(DisplayTarget::primary());
  std::string state = xrandr();
  EXPECT_TRUE(shows(state, "DUMMY1 connected primary 800x1600\\+0\\+0"));
  // The earlier main screen is pushed right by the 800 points the new display takes up at the
  // origin.
  EXPECT_TRUE(shows(state, "DUMMY0 connected 1920x1080\\+800\\+0"));
  EXPECT_EQ(controller->currentDisplay(), displays->mainDisplay());
  expectSelects(DisplayTarget::main());
  state = xrandr();
  EXPECT_TRUE(shows(state, "DUMMY0 connected primary 1920x1080\\+0\\+0"));
  EXPECT_TRUE(shows(state, "current 1920 x 1080"));
}

TEST_F(PavoDisplayTest, ALeftoverPavoDisplayOfTheRightSizeIsAdoptedAndLeftInPlace) {
  startDummy();
  // Made before the first select, so the controller finds the display already there, at the size
  // this viewport needs.
  leaveAPavoDisplay(800, 1600);
  ASSERT_TRUE(shows(xrandr(), "DUMMY1 connected 800x1600\\+1920\\+0"));
  expectSelects(DisplayTarget::extended());
  std::string state = xrandr();
  EXPECT_TRUE(shows(state, "DUMMY2 disconnected")) << "nothing new was made";
  EXPECT_EQ(controller->currentDisplay(), controller->virtualID());
  EXPECT_EQ(displays->name(controller->currentDisplay()), "Pavo Display");
  // Reset gives up an adopted display without removing it, unlike one the controller made itself.
  controller->reset();
  EXPECT_TRUE(shows(xrandr(), "DUMMY1 connected 800x1600\\+1920\\+0"));
}

TEST_F(PavoDisplayTest, OutOfRangeViewportsAndUnknownScreensGiveTheirTexts) {
  startDummy();
  // 199 is one below the smallest side allowed.
  auto result = select(DisplayTarget::extended(), 199, 844);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "This screen size is out of range for a Pavo display. Use an existing screen.");
  result = select(DisplayTarget::screen(0x7fffff));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The selected display is unavailable.");
  EXPECT_TRUE(shows(xrandr(), "DUMMY1 disconnected"));
}

TEST_F(PavoDisplayTest, OnXvfbOnlyTheExistingScreenIsOffered) {
  start(std::make_unique<testing::XServer>(1280, 800));
  EXPECT_FALSE(controller->virtualAvailable());
  // The helper grants both permissions, so this refusal comes from the missing virtual outputs.
  // The text is the one a missing permission gives too.
  auto result = select(DisplayTarget::extended());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Enable a Pavo display in Devices & Settings on the Mac first.");
  auto screens = controller->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_TRUE(screens[0].main);
  expectSelects(DisplayTarget::screen(screens[0].id));
  EXPECT_EQ(controller->currentDisplay(), screens[0].id);
}

}  // namespace
}  // namespace pavo
