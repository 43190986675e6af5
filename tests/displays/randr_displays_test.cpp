/*
 * Checks what the RandR display reader reports about a single 1280 x 800 screen: main display,
 * active list, bounds and cursor. It also covers unknown ids, a server that goes away and comes
 * back under the same reader, and opening without any server.
 */
#include "displays/x11/randr_displays.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None.
#include <X11/Xlib.h>

#include "support/randr_test.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using RandrDisplaysTest = testing::RandrTest;

TEST_F(RandrDisplaysTest, TheScreenIsTheMainActiveDisplayWithItsBounds) {
  DisplayID main = displays->mainDisplay();
  ASSERT_NE(main, 0u) << "Xvfb has no primary output; the first active one is main";
  EXPECT_EQ(displays->activeDisplays(), std::vector<DisplayID>{main});
  EXPECT_TRUE(displays->isActive(main));
  EXPECT_EQ(displays->bounds(main), (DisplayRect{0, 0, 1280, 800}));
}

TEST_F(RandrDisplaysTest, UnknownDisplaysAreInactiveWithoutBounds) {
  for (DisplayID display : {DisplayID(0), DisplayID(0x7fffff)}) {
    EXPECT_FALSE(displays->isActive(display)) << display;
    EXPECT_FALSE(displays->bounds(display)) << display;
  }
}

TEST_F(RandrDisplaysTest, CursorPositionFollowsThePointer) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  // With no source window the pointer jumps to absolute root coordinates. The XSync after it waits
  // until the server has handled the request, so the reader's own query can't overtake it.
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 321, 123);
  XSync(x, False);
  XCloseDisplay(x);
  EXPECT_EQ(displays->cursorPosition(), (DisplayPoint{321, 123}));
}

TEST_F(RandrDisplaysTest, ALostServerLeavesNoDisplaysUntilANewOneAnswers) {
  // Taken while the server still runs, since afterwards the main display is 0 and there would be
  // no real id to ask about.
  DisplayID main = displays->mainDisplay();
  server->stop();
  EXPECT_EQ(displays->mainDisplay(), 0u);
  EXPECT_TRUE(displays->activeDisplays().empty());
  EXPECT_FALSE(displays->bounds(main));
  EXPECT_FALSE(displays->cursorPosition());
  ASSERT_TRUE(server->restart()) << server->problem();
  // Asks for the main display again, as the restarted server need not give its output the earlier
  // id.
  EXPECT_EQ(displays->bounds(displays->mainDisplay()), (DisplayRect{0, 0, 1280, 800}));
  EXPECT_TRUE(displays->cursorPosition());
}

TEST(RandrDisplays, OpeningWithoutAnXServerFails) {
  const char* previous = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer that getenv returned. The variable is put
  // back before the assertions, so a failing one can't leave later tests with the wrong display.
  std::string saved = previous ? previous : "";
  setenv("DISPLAY", ":9999", 1);
  auto opened = RandrDisplayServer::open();
  if (previous) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Couldn’t open the X display.");
}

}  // namespace
}  // namespace pavo
