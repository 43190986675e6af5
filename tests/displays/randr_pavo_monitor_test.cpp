/*
 * Exercises the component that makes Pavo displays, together with the layout that identifies and
 * moves them, on the dummy Xorg and once on Xvfb. A created monitor object owns its display:
 * resizing works through it, and destroying it takes the display, its mode and its identity off
 * the output. The tests read the outcome back through the display reader and through xrandr, so a
 * leftover that the program itself would not notice still shows.
 */
#include "displays/x11/randr_pavo_monitors.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "support/randr_test.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::xrandr;

bool shows(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The component and the layout on the dummy Xorg, with xrandr as the witness.
class RandrPavoMonitorTest : public testing::RandrTest {
 protected:
  RandrPavoMonitorTest() : RandrTest(Server::dummyXorg) {}

  RandrDisplayLayout layout;
  RandrPavoMonitors component;
};

TEST_F(RandrPavoMonitorTest, ADisplayComesUpRightOfTheDesktopWithItsIdentityAndGoesAgain) {
  ASSERT_TRUE(component.available());
  auto monitor = component.create(800, 1600);
  ASSERT_TRUE(monitor);
  DisplayID id = monitor->displayID();
  EXPECT_EQ(displays->bounds(id), (DisplayRect{1920, 0, 800, 1600}));
  EXPECT_EQ(displays->name(id), "Pavo Display");
  auto identity = layout.identity(id);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(isPavoIdentity(*identity)) << std::hex << identity->serial;
  EXPECT_FALSE(layout.isMirrored(id));
  std::string state = xrandr({"--verbose"});
  // 1920 + 800 = 2720 wide, and as high as the taller display.
  EXPECT_TRUE(shows(state, "current 2720 x 1600"));
  EXPECT_TRUE(shows(state, "DUMMY1 connected 800x1600\\+1920\\+0"));
  EXPECT_TRUE(shows(state, "EDID: \\s*00ffffffffffff0050410156")) << "vendor and model";
  EXPECT_TRUE(shows(state, "Pavo 800x1600"));

  ASSERT_TRUE(monitor->resize(1386, 640));
  EXPECT_EQ(displays->bounds(id), (DisplayRect{1920, 0, 1386, 640}));
  state = xrandr({"--verbose"});
  // 1920 + 1386 = 3306 wide. The Pavo display is now only 640 high, so the height falls back to
  // the 1080 of DUMMY0.
  EXPECT_TRUE(shows(state, "current 3306 x 1080"));
  EXPECT_FALSE(shows(state, "Pavo 800x1600")) << "the old mode is gone";

  // Destroying the monitor is what removes the display; the id is kept to ask about it afterwards.
  monitor.reset();
  EXPECT_FALSE(displays->isActive(id));
  auto online = layout.onlineDisplays();
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, std::vector<DisplayID>{displays->mainDisplay()});
  state = xrandr({"--verbose"});
  EXPECT_TRUE(shows(state, "current 1920 x 1080"));
  EXPECT_FALSE(shows(state, "Pavo ")) << "no mode left behind";
  EXPECT_FALSE(shows(state, "00ffffffffffff0050410156")) << "no identity left behind";
}

TEST_F(RandrPavoMonitorTest, MovingOriginsMakesTheDisplayAtZeroPrimaryAndWrapsTheRest) {
  auto monitor = component.create(800, 1600);
  ASSERT_TRUE(monitor);
  DisplayID pavo = monitor->displayID();
  DisplayID first = displays->mainDisplay();
  // Origins are given relative to the display at 0, 0, which becomes primary, so others may be
  // negative. An X screen has no negative coordinates: the display asked for at -1920 ends up
  // right of the 800 wide Pavo display, at 800.
  ASSERT_TRUE(layout.moveOrigins({{first, -1920, 0}, {pavo, 0, 0}}));
  EXPECT_EQ(displays->mainDisplay(), pavo);
  std::string state = xrandr();
  EXPECT_TRUE(shows(state, "DUMMY1 connected primary 800x1600\\+0\\+0"));
  EXPECT_TRUE(shows(state, "DUMMY0 connected 1920x1080\\+800\\+0"));
  // The same the other way round: -800 for the Pavo display becomes 1920, right of the new
  // primary.
  ASSERT_TRUE(layout.moveOrigins({{first, 0, 0}, {pavo, -800, 0}}));
  state = xrandr();
  EXPECT_TRUE(shows(state, "DUMMY0 connected primary 1920x1080\\+0\\+0"));
  EXPECT_TRUE(shows(state, "DUMMY1 connected 800x1600\\+1920\\+0"));
}

TEST_F(RandrPavoMonitorTest, EveryFreeOutputCarriesOneUntilNoneIsLeft) {
  std::vector<std::unique_ptr<PavoMonitor>> made;
  // create gives null once no output is free, which ends the loop. The assertion inside stops it
  // at the sixteenth if that never happens.
  while (auto monitor = component.create(320, 240)) {
    made.push_back(std::move(monitor));
    ASSERT_LE(made.size(), 15u);
  }
  EXPECT_EQ(made.size(), 15u) << "DUMMY1 to DUMMY15";
  EXPECT_TRUE(component.available()) << "the Pavo displays there can still be resized";
  // Destroys all the monitors at once, which has to free their outputs for the create below.
  made.clear();
  EXPECT_TRUE(component.create(320, 240)) << "the outputs are free again";
}

TEST(RandrPavoMonitorOnXvfb, IsNotAvailable) {
  testing::XServer server(1280, 800);
  ASSERT_TRUE(server.running()) << server.problem();
  RandrPavoMonitors component;
  EXPECT_FALSE(component.available());
  EXPECT_FALSE(component.create(800, 1600));
  RandrDisplayLayout layout;
  auto displays = RandrDisplayServer::open();
  ASSERT_TRUE(displays) << displays.error().message;
  // The Xvfb screen has no identity to read, so it can't be taken for a Pavo display.
  EXPECT_FALSE(layout.identity((*displays)->mainDisplay()));
}

}  // namespace
}  // namespace pavo
