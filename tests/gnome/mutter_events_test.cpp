#include "input/gnome/mutter_events.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "gnome_capture_test.h"
#include "support/child_process.h"

namespace pavo {
namespace {

constexpr int xReturn = 36;
constexpr int xLeftShift = 50;
constexpr int xA = 38;

class MutterEventsTest : public testing::GnomeCaptureTest {
 protected:
  void SetUp() override {
    GnomeCaptureTest::SetUp();
    if (bus) events = std::make_unique<MutterEvents>(*bus, sessions);
  }
  void TearDown() override {
    desktop.reset();
    GnomeCaptureTest::TearDown();
  }

  // A running capture of the monitor: Mutter takes input only through its session.
  void capture() {
    desktop = build(StreamScale::low);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(startAndWait(*desktop));
    // Mutter adds the session's virtual devices a moment after their first use, which the
    // session's start makes; a viewer's first input comes later than this anyway.
    settle(0.5);
  }
  // Until the screen has changed and then stayed still for a moment: a new window is up.
  bool settledAfterChange() {
    int before = log.videoCount();
    if (!loop.runUntil([&] { return log.videoCount() > before; }, 10.0)) return false;
    for (int seen = -1; seen != log.videoCount();) {
      seen = log.videoCount();
      settle(0.4);
    }
    return true;
  }

  std::unique_ptr<MutterEvents> events;
  std::shared_ptr<Desktop> desktop;
};

TEST_F(MutterEventsTest, APressLandsWhereThePointerWasPut) {
  showColour(40, 40, 40);
  capture();
  EXPECT_TRUE(events->trusted());
  EXPECT_TRUE(events->connection());
  events->movePointer({300, 200});
  events->button(1, true);
  events->button(1, false);
  EXPECT_TRUE(window->waitForOutput("pressed 300 200", 5.0)) << window->output();
  EXPECT_EQ(events->pointerPosition(), (DisplayPoint{300, 200}));
}

TEST_F(MutterEventsTest, WheelClicksScrollTheWayTheirButtonsSay) {
  showColour(40, 40, 40);
  capture();
  events->movePointer({500, 500});
  // X buttons 4 to 7: up, down, left, right; Qt's angles are positive up and left.
  const std::pair<int, std::string> cases[] = {
      {4, "wheel 0 1"}, {5, "wheel 0 -1"}, {6, "wheel 1 0"}, {7, "wheel -1 0"}};
  for (const auto& [button, seen] : cases) {
    events->wheel(button, 1);
    EXPECT_TRUE(window->waitForOutput(seen, 5.0)) << button << ": " << window->output();
  }
}

TEST_F(MutterEventsTest, KeysAndTextReachAWaylandEntry) {
  capture();
  testing::ChildProcess entry({"env", "GDK_BACKEND=wayland", "zenity", "--entry", "--text=Type"});
  ASSERT_TRUE(settledAfterChange()) << entry.output();
  events->key(xLeftShift, true);
  events->key(xA, true);
  events->key(xA, false);
  events->key(xLeftShift, false);
  for (std::string cluster : {"h", "i", " ", "t", "h", "e", "r", "e", "!"}) {
    events->typeCluster(cluster);
  }
  events->key(xReturn, true);
  events->key(xReturn, false);
  EXPECT_EQ(entry.wait(10.0), 0) << entry.output();
  EXPECT_EQ(entry.output(), "Ahi there!\n");
}

TEST_F(MutterEventsTest, WithoutACaptureInputGoesNowhereAndMutterGoneIsReported) {
  events->movePointer({10, 10});
  events->key(xA, true);
  events->key(xA, false);
  EXPECT_TRUE(events->connection());
  session.killCompositor();
  ASSERT_TRUE(loop.runUntil([&] { return !events->trusted(); }, 10.0));
  ASSERT_FALSE(events->connection());
  EXPECT_EQ(events->connection().error().message, compositorLost);
}

}  // namespace
}  // namespace pavo
