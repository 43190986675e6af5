/*
 * Runs `DisplayWait` on a virtual loop against a fake display server and checks when it answers,
 * what it answers and when it must stay silent. `start` records the answer in `outcome`, and
 * `displays.listings` counts the looks at the screen list. An answer shows only once the test has
 * run or advanced the loop.
 */
#include "video/display_wait.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_display_server.h"
#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

// `done` tells "no answer yet" from an answer; after one, either `rect` is set or `error` holds
// the message.
struct Outcome {
  bool done = false;
  std::optional<DisplayRect> rect;
  std::string error;
};

class DisplayWaitTest : public ::testing::Test {
 protected:
  // No display is listed until a test lists one.
  DisplayWaitTest() { displays.screens.clear(); }

  testing::VirtualMainLoop loop;
  testing::FakeDisplayServer displays;
  // Declared after the loop and the server it is built on, so it is destroyed before them.
  DisplayWait wait{loop, displays};
  Task task = Task::make();
  Outcome outcome;

  void start(DisplayID display) { start(wait, display); }
  void start(DisplayWait& which, DisplayID display) {
    which.start(display, task, [this](Result<DisplayRect> result) {
      outcome.done = true;
      if (result) {
        outcome.rect = *result;
      } else {
        outcome.error = result.error().message;
      }
    });
  }
};

const DisplayRect screen{0, 0, 1280, 800};

// Even an answer known at once comes after `start` returned, so the caller can keep its task.
TEST_F(DisplayWaitTest, AnswersKnownAtOnceArriveOnTheNextTurnOfTheLoop) {
  displays.screens[7].bounds = screen;
  struct Case {
    DisplayID display;
    std::optional<DisplayRect> rect;
  };
  // 7 is listed; 0 and 42 are neither listed nor active, so they fail on the first look instead of
  // waiting.
  for (const Case& c : {Case{7, screen}, Case{0, std::nullopt}, Case{42, std::nullopt}}) {
    outcome = {};
    start(c.display);
    EXPECT_FALSE(outcome.done) << c.display;
    loop.runPending();
    ASSERT_TRUE(outcome.done) << c.display;
    EXPECT_EQ(outcome.rect, c.rect) << c.display;
    EXPECT_EQ(outcome.error, c.rect ? "" : "No active display.") << c.display;
  }
}

TEST_F(DisplayWaitTest, AnActiveDisplayIsLookedForAfterEachDelay) {
  displays.activeButUnlisted = {9};
  const double begin = loop.uptime();
  // Turns a time since `begin` into a step from now: going from 0.075 to 0.085 advances by 0.01 s.
  auto advanceTo = [&](double seconds) { loop.advance(begin + seconds - loop.uptime()); };
  start(9);
  loop.runPending();
  // Looks at 0.08, 0.24 and 0.56 s find nothing; it shows up before the last look at 1.2 s.
  for (double look : {0.08, 0.24, 0.56}) {
    int listings = displays.listings;
    advanceTo(look - 0.005);
    EXPECT_EQ(displays.listings, listings) << look;
    advanceTo(look + 0.005);
    EXPECT_EQ(displays.listings, listings + 1) << look;
    EXPECT_FALSE(outcome.done);
  }
  displays.screens[9].bounds = screen;
  advanceTo(1.195);
  EXPECT_FALSE(outcome.done);
  advanceTo(1.205);
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.rect, screen);
}

TEST_F(DisplayWaitTest, StillUnlistedAfterTheWaitsIsNoActiveDisplay) {
  displays.activeButUnlisted = {9};
  start(9);
  // The delays of 0.08, 0.16, 0.32 and 0.64 s add up to 1.2 s, so the last look falls due at the
  // very end of this step.
  loop.advance(1.2);
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.error, "No active display.");
  EXPECT_EQ(displays.listings, 5) << "a first look and one after each of the four waits";
}

TEST_F(DisplayWaitTest, ACancelledTaskStopsTheWaitWithoutAnAnswer) {
  displays.screens[7].bounds = screen;
  displays.activeButUnlisted = {9};
  for (bool waiting : {false, true}) {
    outcome = {};
    task = Task::make();
    start(waiting ? 9 : 7);
    // 0.1 s lies between the looks at 0.08 and 0.24 s, so this cancel meets a pending delay;
    // display 7's comes before any look.
    if (waiting) loop.advance(0.1);
    int listings = displays.listings;
    task.cancel();
    loop.advance(2);
    EXPECT_FALSE(outcome.done) << waiting;
    EXPECT_EQ(displays.listings, listings) << waiting;
  }
}

TEST_F(DisplayWaitTest, CancelledWaitCallsNothing) {
  displays.activeButUnlisted = {9};
  start(9);
  wait.cancel();
  loop.advance(2);
  EXPECT_FALSE(outcome.done);
}

TEST_F(DisplayWaitTest, AWaitDestroyedBeforeItsFirstLookCallsNothing) {
  displays.screens[7].bounds = screen;
  auto early = std::make_unique<DisplayWait>(loop, displays);
  start(*early, 7);
  // The first look is still queued on the loop here and must not reach the destroyed wait.
  early.reset();
  loop.advance(2);
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(displays.listings, 0);
}

}  // namespace
}  // namespace pavo
