/*
 * Runs DisplayWait on virtual time against a fake display server whose active and listed displays
 * can differ. The fixture's callback stores the answer in outcome, while the fake counts listings
 * so that tests can tell when a look took place. A display that is active but unlisted is looked
 * for again after growing delays, and one that is neither fails on the first look. Cancelling the
 * task, cancelling the wait or destroying it before an answer must leave outcome untouched.
 */
#include "video/display_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

// Displays whose listing can lag behind their activity, as a just-created one does.
class FakeDisplays final : public DisplayServer {
 public:
  // A display in here counts as active as well, and its rectangle is what bounds returns.
  std::map<DisplayID, DisplayRect> listed;
  // Displays that isActive reports but that activeDisplays and bounds leave out, the state that
  // makes a wait go on.
  std::vector<DisplayID> activeButUnlisted;
  // Goes up once per activeDisplays call, which the tests read as one look.
  int listings = 0;

  DisplayID mainDisplay() override { return listed.empty() ? 0 : listed.begin()->first; }
  std::vector<DisplayID> activeDisplays() override {
    ++listings;
    std::vector<DisplayID> ids;
    for (const auto& [id, rect] : listed) ids.push_back(id);
    return ids;
  }
  bool isActive(DisplayID display) override {
    return listed.count(display) != 0 ||
           std::count(activeButUnlisted.begin(), activeButUnlisted.end(), display) != 0;
  }
  std::optional<DisplayRect> bounds(DisplayID display) override {
    auto found = listed.find(display);
    if (found == listed.end()) return std::nullopt;
    return found->second;
  }
  std::optional<DisplayPoint> cursorPosition() override { return std::nullopt; }
};

struct Outcome {
  bool done = false;
  std::optional<DisplayRect> rect;
  std::string error;
};

class DisplayWaitTest : public ::testing::Test {
 protected:
  testing::VirtualMainLoop loop;
  FakeDisplays displays;
  // Built from loop and displays, so both have to be declared before it.
  DisplayWait wait{loop, displays};
  Task task = Task::make();
  Outcome outcome;

  void start(DisplayID display) { start(wait, display); }
  void start(DisplayWait& which, DisplayID display) {
    // The callback never clears outcome, so a test that starts several waits resets it before each
    // one.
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
  displays.listed[7] = screen;
  struct Case {
    DisplayID display;
    std::optional<DisplayRect> rect;
  };
  // Displays 0 and 42 are neither listed nor active, so they fail on the first look without any
  // delay.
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
  // Turns a time since begin into the step still to go, so the looks below can be written as
  // absolute times.
  auto advanceTo = [&](double seconds) { loop.advance(begin + seconds - loop.uptime()); };
  start(9);
  loop.runPending();
  // Looks at 0.08, 0.24 and 0.56 s find nothing; it shows up before the last look at 1.2 s.
  for (double look : {0.08, 0.24, 0.56}) {
    // The delays double: 0.08, 0.16, 0.32 and 0.64 s, which puts the looks at 0.08, 0.24, 0.56 and
    // 1.2 s. Checking 5 ms before and after each keeps floating-point rounding from deciding the
    // result.
    int listings = displays.listings;
    advanceTo(look - 0.005);
    EXPECT_EQ(displays.listings, listings) << look;
    advanceTo(look + 0.005);
    EXPECT_EQ(displays.listings, listings + 1) << look;
    EXPECT_FALSE(outcome.done);
  }
  displays.listed[9] = screen;
  advanceTo(1.195);
  EXPECT_FALSE(outcome.done);
  advanceTo(1.205);
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.rect, screen);
}

TEST_F(DisplayWaitTest, StillUnlistedAfterTheWaitsIsNoActiveDisplay) {
  displays.activeButUnlisted = {9};
  start(9);
  loop.advance(1.2);
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.error, "No active display.");
  EXPECT_EQ(displays.listings, 5) << "a first look and one after each of the four waits";
}

TEST_F(DisplayWaitTest, ACancelledTaskStopsTheWaitWithoutAnAnswer) {
  displays.listed[7] = screen;
  displays.activeButUnlisted = {9};
  for (bool waiting : {false, true}) {
    outcome = {};
    // The previous round cancelled its task, so each round needs a new one.
    task = Task::make();
    start(waiting ? 9 : 7);
    // Stops between the looks at 0.08 and 0.24 s, so the cancel hits a running delay. The other
    // round cancels before the loop has turned, while the first look is still queued.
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
  // The task itself stays uncancelled here, so the silence comes from the wait alone.
  wait.cancel();
  loop.advance(2);
  EXPECT_FALSE(outcome.done);
}

TEST_F(DisplayWaitTest, AWaitDestroyedBeforeItsFirstLookCallsNothing) {
  displays.listed[7] = screen;
  auto early = std::make_unique<DisplayWait>(loop, displays);
  start(*early, 7);
  // The first look is already queued on the loop and must not run on the destroyed wait; zero
  // listings below show that it does not.
  early.reset();
  loop.advance(2);
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(displays.listings, 0);
}

}  // namespace
}  // namespace pavo
