/*
 * Feeds controls to a MacInput built on fakes and compares the exact sequence of events it posts.
 * The sink plays both the output and the system cursor, and time passes only when a test advances
 * the virtual loop, which makes the click interval and the lifetime of a recent post testable to
 * the millisecond. State such as the held button, the click count and the scroll remainder lives
 * in MacInput across controls, so the rows of several tables depend on the ones before them.
 */
#include "input/mac_input.h"

#include <gtest/gtest.h>

#include <limits>

#include "input/fake_event_sink.h"
#include "input/fake_secure_field.h"
#include "support/fake_display_server.h"
#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

using testing::FakeDisplayServer;
using Events = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class MacInputTest : public ::testing::Test {
 protected:
  // Built on first use, so a test can change the display, sink or field before MacInput sees them.
  MacInput& input() {
    if (!input_) {
      input_ = std::make_unique<MacInput>(FakeDisplayServer::mainID,
                                          MacInputServices{displays_, sink_, field_, loop_});
    }
    return *input_;
  }
  void click(double x, double y, bool right = false) {
    input().handle(Control::Click{.x = x, .y = y, .right = right});
  }

  FakeDisplayServer displays_{{0, 0, 1280, 800}};
  testing::FakeEventSink sink_;
  testing::FakeSecureField field_;
  testing::VirtualMainLoop loop_;
  // Declared last and so destroyed first, while the fakes it works on still exist.
  std::unique_ptr<MacInput> input_;
};

// A fraction spans the size minus one, so that 1 lands on the last pixel: 0.5 of 1281 pixels is
// 640, and 1 on the display at 1280,-200 is 1280 + 799 = 2079 and -200 + 599 = 399. A fraction
// outside 0 to 1, or NaN, on either axis drops the whole control.
TEST_F(MacInputTest, PointMapsFractionsOntoTheDisplaysPixels) {
  struct Case {
    double x, y;
    DisplayRect rect;
    Events expected;
  } cases[] = {
      {0, 0, {0, 0, 1280, 800}, {"move 0,0"}},
      {1, 1, {0, 0, 1280, 800}, {"move 1279,799"}},
      {0.5, 0.25, {0, 0, 1281, 801}, {"move 640,200"}},
      {1, 1, {1280, -200, 800, 600}, {"move 2079,399"}},
      {1.0000001, 0.5, {0, 0, 1280, 800}, {}},
      {0.5, -0.01, {0, 0, 1280, 800}, {}},
      {nan, 0.5, {0, 0, 1280, 800}, {}},
      {0.5, nan, {0, 0, 1280, 800}, {}},
  };
  for (const Case& c : cases) {
    // Forgets the pointer, because the sink leaves out a move to where it already is. The
    // rectangle then changes under the same MacInput, which must therefore use the current bounds.
    sink_.pointer.reset();
    displays_.screens[FakeDisplayServer::mainID].bounds = c.rect;
    input().handle(Control::Point{.x = c.x, .y = c.y, .drag = false});
    EXPECT_EQ(sink_.take(), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(MacInputTest, PointerControlsAreDroppedWhenTheDisplayIsGone) {
  displays_.screens.clear();
  click(0.5, 0.5);
  input().handle(Control::Move{.dx = 5, .dy = 5, .drag = false});
  EXPECT_TRUE(sink_.take().empty());
}

TEST_F(MacInputTest, ClicksCountUpToThreeWhileCloseInTimeAndPlace) {
  // 1025 pixels wide maps x / 1024 exactly; the interval is 0.5 s.
  displays_.screens[FakeDisplayServer::mainID].bounds = {0, 0, 1025, 800};
  sink_.interval = 0.5;
  struct Step {
    double wait;  // seconds since the previous click
    double x;     // in pixels
    bool right;
    std::int64_t count;
  } steps[] = {
      {0, 100, false, 1},     {0.125, 100, false, 2}, {0.125, 105, false, 3},
      {0.125, 101, false, 3}, {0.5, 101, false, 3},  // exactly the interval still counts
      {0.125, 107, false, 1},                        // 6 points away starts again
      {0.125, 107, true, 1},  {0.125, 107, true, 2},  {0.125, 107, false, 1},
      {0.625, 107, false, 1},  // past the interval
  };
  for (const Step& step : steps) {
    // The waits are exact binary fractions, so the row at exactly 0.5 s is not decided by
    // rounding.
    loop_.advance(step.wait);
    click(step.x / 1024, 0.5, step.right);
    EXPECT_EQ(input().clickCount(), step.count) << step.x << " after " << step.wait;
    EXPECT_FALSE(input().held());
  }
}

TEST_F(MacInputTest, ClickMovesThenPressesAndReleasesTheButton) {
  click(0, 0, false);
  EXPECT_EQ(sink_.take(), (Events{"move 0,0", "down left", "up left"}));
  click(1, 1, true);
  EXPECT_EQ(sink_.take(), (Events{"move 1279,799", "down right", "up right"}));
  EXPECT_FALSE(input().held());
}

// The button is pressed once, after the first move, and stays down between controls. The release
// follows the last move, so the drop happens at the final point.
TEST_F(MacInputTest, DragWithPointPressesAtTheTargetAndReleasesOnTheNextPlainPoint) {
  input().handle(Control::Point{.x = 0, .y = 0, .drag = true});
  EXPECT_EQ(sink_.take(), (Events{"move 0,0", "down left"}));
  EXPECT_TRUE(input().held());
  input().handle(Control::Point{.x = 1, .y = 0, .drag = true});
  EXPECT_EQ(sink_.take(), (Events{"move 1279,0"}));
  input().handle(Control::Point{.x = 1, .y = 1, .drag = false});
  EXPECT_EQ(sink_.take(), (Events{"move 1279,799", "up left"}));
  EXPECT_FALSE(input().held());
}

TEST_F(MacInputTest, MoveStopsAtTheDisplayEdges) {
  struct Case {
    DisplayPoint from;
    double dx, dy;
    std::string expected;
  } cases[] = {
      {{10, 10}, -50, -50, "move 0,0"},
      {{10, 10}, 5000, 5000, "move 1279,799"},
      {{10, 10}, 2.5, 0, "move 12.5,10"},
      {{1279, 799}, 1, 1, ""},
  };
  for (const Case& c : cases) {
    // The cursor is the starting point only once the previous row's post has expired, hence the
    // advance after it.
    sink_.pointer = c.from;
    loop_.advance(1);  // the last post is no longer recent
    input().handle(Control::Move{.dx = c.dx, .dy = c.dy, .drag = false});
    Events events = sink_.take();
    EXPECT_EQ(events.empty() ? "" : events.back(), c.expected);
  }
  input().handle(Control::Move{.dx = nan, .dy = 1, .drag = false});
  input().handle(Control::Move{.dx = 1, .dy = std::numeric_limits<double>::infinity()});
  EXPECT_TRUE(sink_.take().empty());
}

TEST_F(MacInputTest, DragWithMovePressesAtTheOldPosition) {
  sink_.pointer = DisplayPoint{100, 100};
  input().handle(Control::Move{.dx = 20, .dy = 0, .drag = true});
  EXPECT_EQ(sink_.take(), (Events{"down left", "move 120,100"}));
  // Starts from the 120 just posted. A relative move ends the drag before moving, so the button
  // goes up at 120 and not at 140.
  input().handle(Control::Move{.dx = 20, .dy = 0, .drag = false});
  EXPECT_EQ(sink_.take(), (Events{"up left", "move 140,100"}));
}

TEST_F(MacInputTest, ButtonUsesTheRecentPostThenTheCursorThenTheCentre) {
  input().handle(Control::Point{.x = 0, .y = 0, .drag = false});
  sink_.take();
  // The system cursor lags behind: within 0.08 s the posted point wins.
  sink_.pointer = DisplayPoint{300, 300};
  loop_.advance(0.07);
  input().handle(Control::Button{.down = true, .right = true});
  // At 0.07 s the posted 0,0 still counts as the position, so the pointer is brought back there
  // from 300,300 before the press.
  EXPECT_EQ(sink_.take(), (Events{"move 0,0", "down right"}));
  loop_.advance(0.08);
  sink_.pointer = DisplayPoint{300, 300};
  input().handle(Control::Button{.down = false, .right = true});
  // The post has expired and the cursor's own position is used; no move appears because the
  // pointer is already there.
  EXPECT_EQ(sink_.take(), (Events{"up right"}));
  loop_.advance(1);
  sink_.pointer = DisplayPoint{-5, 300};  // off this display
  // A cursor outside the display is no better than none: both fall back to the centre, 1280 / 2
  // and 800 / 2.
  EXPECT_EQ(input().location(), (DisplayPoint{640, 400}));
  sink_.pointer.reset();
  EXPECT_EQ(input().location(), (DisplayPoint{640, 400}));
}

TEST_F(MacInputTest, RecentPostLastsLessThanEightyMilliseconds) {
  EXPECT_EQ(input().recentPost(), std::nullopt);
  input().handle(Control::Point{.x = 1, .y = 1, .drag = false});
  loop_.advance(0.079);
  EXPECT_EQ(input().recentPost(), (DisplayPoint{1279, 799}));
  loop_.advance(0.002);
  EXPECT_EQ(input().recentPost(), std::nullopt);
}

// One wheel click is 40 pixels and fractions are cut first: 4999.5 becomes 4999, which is 124
// clicks with 39 left over. A value of 5000 or NaN on one axis drops the whole control and leaves
// the remainders alone, so the earlier 12 still adds to 28 for one click down.
TEST_F(MacInputTest, ScrollHonoursTheLimitsAndAccumulatesWheelClicks) {
  struct Case {
    double dx, dy;
    Events expected;
  } cases[] = {
      {4999.5, -12.7, {"wheel left 124"}},  // 4999 px left; 39 px and 12 px down remain
      {1, 5000, {}},
      {-5000, 1, {}},
      {nan, 1, {}},
      {0, -28, {"wheel down 1"}},  // 12 + 28 px down
      {0, -20, {}},
      {0, 39.9, {}},  // turning back drops the 20 px down
      {0, 1, {"wheel up 1"}},
      {-80, 0, {"wheel right 2"}},  // and the 39 px left
  };
  for (const Case& c : cases) {
    input().handle(Control::Scroll{.dx = c.dx, .dy = c.dy});
    EXPECT_EQ(sink_.take(), c.expected) << c.dx << "," << c.dy;
  }
}

// Where the window system scrolls by pixels, they pass through whole, without clicks made of them.
TEST_F(MacInputTest, ScrollByPixelPassesTheTruncatedPixelsWithinTheLimits) {
  // The sink prints up before left, so dy comes first in the expected text. Truncation goes
  // towards zero, and when both axes come to zero nothing is sent.
  sink_.byPixel = true;
  struct Case {
    double dx, dy;
    Events expected;
  } cases[] = {
      {0, 12.7, {"pixels 12,0"}},
      {-3.9, -0.5, {"pixels 0,-3"}},
      {0.4, -0.9, {}},
      {1, 5000, {}},
      {nan, 1, {}},
  };
  for (const Case& c : cases) {
    input().handle(Control::Scroll{.dx = c.dx, .dy = c.dy});
    EXPECT_EQ(sink_.take(), c.expected) << c.dx << "," << c.dy;
  }
}

// Modifiers go down before the key and come up after it in reverse order. With 0x0F, Command and
// Control share key 29, which is pressed only once.
TEST_F(MacInputTest, KeysMapByPositionWithModifiersAround) {
  struct Case {
    std::uint16_t code;
    std::uint8_t modifiers;
    Events expected;
  } cases[] = {
      {36, 0, {"key down 28", "key up 28"}},
      {0, 0xF0, {"key down 30", "key up 30"}},  // bits 4 to 7 mean nothing
      {8,
       0x0F,
       {"key down 29", "key down 42", "key down 56", "key down 46", "key up 46", "key up 56",
        "key up 42", "key up 29"}},
      {9, 0x01, {"key down 29", "key down 47", "key up 47", "key up 29"}},
      {128, 0, {}},
      {63, 0x08, {}},  // Fn has no key: nothing, not even the modifiers
  };
  for (const Case& c : cases) {
    input().handle(Control::Key{.code = c.code, .modifiers = c.modifiers});
    EXPECT_EQ(sink_.take(), c.expected) << c.code;
  }
  input().pressKey(49, 8);
  EXPECT_EQ(sink_.take(), (Events{"key down 29", "key down 57", "key up 57", "key up 29"}));
}

TEST_F(MacInputTest, TextGoesInByGraphemeClusterSkippingOversizedOnes) {
  std::string longCluster = "a";
  for (int i = 0; i < 20; ++i) longCluster += "\u0301";  // 21 UTF-16 units
  std::string family = "👨‍👩‍👧‍👦";      // 11 units, one cluster
  input().handle(Control::Text{"e\u0301x" + longCluster + "𝄞" + family});
  // Whole clusters of up to 11 units pass and the one of 21 is skipped without stopping the text
  // after it; the exact limit between the two is not pinned here.
  EXPECT_EQ(sink_.take(), (Events{"type e\u0301", "type x", "type 𝄞", "type " + family}));
}

TEST_F(MacInputTest, ReleaseHeldReleasesOnlyAHeldButton) {
  input().releaseHeld();
  EXPECT_TRUE(sink_.take().empty());
  input().handle(Control::Point{.x = 0.5, .y = 0.5, .drag = true});
  sink_.take();
  input().releaseHeld();
  EXPECT_EQ(sink_.take(), (Events{"up left"}));
  EXPECT_FALSE(input().held());
}

// The sink records whatever it is given, so an empty list shows that MacInput itself held back.
TEST_F(MacInputTest, NothingHappensWithoutTrust) {
  sink_.isTrusted = false;
  click(0.5, 0.5);
  input().handle(Control::Text{"abc"});
  input().pressKey(36, 0);
  EXPECT_TRUE(sink_.take().empty());
  EXPECT_FALSE(input().typeSecure("secret"));
  EXPECT_EQ(field_.filled, std::nullopt);
}

TEST_F(MacInputTest, OtherControlsAreIgnored) {
  input().handle(Control::Disconnect{});
  // Secure text has an effect only through typeSecure; sent as a control it must reach neither the
  // field nor the key events.
  input().handle(Control::SecureField{"secret"});
  input().handle(Control::Cursor{.x = 0.5, .y = 0.5});
  EXPECT_TRUE(sink_.take().empty());
  EXPECT_EQ(field_.filled, std::nullopt);
}

// The limit counts bytes, not characters: 256 passes and 257 is refused before the field is asked.
// Within the limit the result is the field's own answer.
TEST_F(MacInputTest, TypeSecureTakesOneTo256BytesAndReportsTheField) {
  EXPECT_FALSE(input().typeSecure(""));
  EXPECT_FALSE(input().typeSecure(std::string(257, 'x')));
  EXPECT_EQ(field_.filled, std::nullopt);
  EXPECT_TRUE(input().typeSecure(std::string(256, 'x')));
  EXPECT_EQ(field_.filled, std::string(256, 'x'));
  field_.accepts = false;
  EXPECT_FALSE(input().typeSecure("pässword"));
}

}  // namespace
}  // namespace pavo
