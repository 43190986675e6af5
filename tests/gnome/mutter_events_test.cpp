#include "input/gnome/mutter_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "gnome_input_test.h"
#include "input/grapheme_clusters.h"
#include "support/child_process.h"

namespace pavo {
namespace {

// evdev codes
constexpr int keyReturn = 28;
constexpr int keyLeftShift = 42;
constexpr int keyLeftControl = 29;
constexpr int keyA = 30;

using MutterEventsTest = testing::GnomeInputTest;

// The types the clipboard's owner offers, as a Wayland client sees them; empty for none.
std::string clipboardTypes() {
  testing::ChildProcess types({"wl-paste", "--list-types"});
  return types.wait(10.0) == 0 ? types.output() : std::string();
}

TEST_F(MutterEventsTest, APressLandsWhereThePointerWasPut) {
  showColour(40, 40, 40);
  capture();
  EXPECT_TRUE(events->trusted());
  EXPECT_TRUE(events->connection());
  events->movePointer({300, 200});
  events->button(evdevButtonLeft, true);
  events->button(evdevButtonLeft, false);
  EXPECT_TRUE(window->waitForOutput("pressed 300 200", 5.0)) << window->output();
  EXPECT_EQ(events->pointerPosition(), (DisplayPoint{300, 200}));
}

TEST_F(MutterEventsTest, WheelClicksScrollTheWayTheirButtonsSay) {
  showColour(40, 40, 40);
  capture();
  events->movePointer({500, 500});
  // Qt's angles are positive up and left.
  const std::pair<WheelDirection, std::string> cases[] = {{WheelDirection::up, "wheel 0 1"},
                                                          {WheelDirection::down, "wheel 0 -1"},
                                                          {WheelDirection::left, "wheel 1 0"},
                                                          {WheelDirection::right, "wheel -1 0"}};
  for (const auto& [direction, seen] : cases) {
    events->wheel(direction, 1);
    EXPECT_TRUE(window->waitForOutput(seen, 5.0))
        << static_cast<int>(direction) << ": " << window->output();
  }
}

// A touchpad's pixels, one for one, in Qt's signs (positive up and left, as the Mac's).
TEST_F(MutterEventsTest, PixelsScrollWithoutRoundingToWheelClicks) {
  showColour(40, 40, 40);
  capture();
  events->movePointer({500, 500});
  ASSERT_TRUE(events->scrollsByPixel());
  const std::tuple<std::int32_t, std::int32_t, std::string> cases[] = {{7, 0, "pixels 0 7"},
                                                                       {-13, 0, "pixels 0 -13"},
                                                                       {0, 3, "pixels 3 0"},
                                                                       {0, -25, "pixels -25 0"}};
  for (const auto& [up, left, seen] : cases) {
    events->scrollPixels(up, left);
    EXPECT_TRUE(window->waitForOutput(seen, 5.0)) << up << " " << left << ": " << window->output();
  }
}

// Text Mutter's keymap lacks goes by the clipboard; the user's clipboard is given back, every
// type of it, and the characters land in order among those typed as keys.
TEST_F(MutterEventsTest, KeysAndTextOutsideTheKeymapReachAWaylandEntry) {
  capture();
  testing::ChildProcess copied({"wl-copy", "--foreground", "the user’s own"});
  ASSERT_TRUE(loop.runUntil([&] { return clipboard->readText() == "the user’s own"; }, 10.0))
      << copied.output();
  testing::ChildProcess entry({"env", "GDK_BACKEND=wayland", "zenity", "--entry", "--text=Type"});
  ASSERT_TRUE(settledAfterChange()) << entry.output();
  for (std::string cluster : {"o", "l", "d"}) events->typeCluster(cluster);
  // Ctrl+A selects what is there, so what follows replaces it.
  events->key(keyLeftControl, true);
  events->key(keyA, true);
  events->key(keyA, false);
  events->key(keyLeftControl, false);
  events->key(keyLeftShift, true);
  events->key(keyA, true);
  events->key(keyA, false);
  events->key(keyLeftShift, false);
  for (const std::string& cluster : graphemeClusters("héllo wörld 𝄞 e\u0301 日本語!")) {
    events->typeCluster(cluster);
  }
  events->key(keyReturn, true);
  events->key(keyReturn, false);
  EXPECT_EQ(entry.wait(10.0), 0) << entry.output();
  EXPECT_EQ(entry.output(), "Ahéllo wörld 𝄞 e\u0301 日本語!\n");

  testing::ChildProcess paste({"wl-paste", "--no-newline"});
  EXPECT_EQ(paste.wait(10.0), 0) << paste.output();
  EXPECT_EQ(paste.output(), "the user’s own");
  EXPECT_EQ(clipboardTypes(), "UTF8_STRING\nSTRING\nTEXT\ntext/plain;charset=utf-8\ntext/plain\n");
}

// Mutter keeps a copy of text that leaves its clipboard; what was typed must not be it.
TEST_F(MutterEventsTest, PastedTextDoesNotStayOnAnEmptyClipboard) {
  capture();
  testing::ChildProcess entry({"env", "GDK_BACKEND=wayland", "zenity", "--entry", "--text=Type"});
  ASSERT_TRUE(settledAfterChange()) << entry.output();
  events->typeCluster("é");
  events->key(keyReturn, true);
  events->key(keyReturn, false);
  EXPECT_EQ(entry.wait(10.0), 0) << entry.output();
  EXPECT_EQ(entry.output(), "é\n");
  testing::ChildProcess paste({"wl-paste", "--no-newline"});
  EXPECT_EQ(paste.wait(10.0), 0);
  EXPECT_EQ(paste.output(), "");
}

TEST_F(MutterEventsTest, WithoutACaptureInputGoesNowhereAndMutterGoneIsReported) {
  events->movePointer({10, 10});
  events->key(keyA, true);
  events->key(keyA, false);
  EXPECT_TRUE(events->connection());
  session.killCompositor();
  ASSERT_TRUE(loop.runUntil([&] { return !events->trusted(); }, 10.0));
  ASSERT_FALSE(events->connection());
  EXPECT_EQ(events->connection().error().message, compositorLost);
}

}  // namespace
}  // namespace pavo
