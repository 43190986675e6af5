/*
 * Checks that display modes can be listed, changed and put back on a live compositor. Changes go
 * through MatchDisplay or setMode(), and their effect is read back from the modes and from the
 * bounds the display server reports, so both views have to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "displays/match_display.h"
#include "displays/wlroots/wlr_output_heads.h"
#include "displays/wlroots/wlroots_display_modes.h"
#include "wlroots/wlroots_test.h"

namespace pavo::testing {
namespace {

class WlrootsDisplayModesTest : public WlrootsTest {
 protected:
  void SetUp() override {
    WlrootsTest::SetUp();
    // A failed ASSERT in the base SetUp() only leaves that function. Without this check the null
    // connection would be dereferenced on the next line.
    if (HasFatalFailure()) return;
    heads = std::make_unique<WlrOutputHeads>(*connection);
    modes = std::make_unique<WlrootsDisplayModes>(*displays, *heads);
  }
  std::unique_ptr<WlrOutputHeads> heads;
  // Built on `heads`, so it is declared after it and destroyed before it.
  std::unique_ptr<WlrootsDisplayModes> modes;
};

TEST_F(WlrootsDisplayModesTest, MatchDisplaySetsACustomModeAndRestoresTheOldOne) {
  ASSERT_TRUE(heads->available());
  DisplayID screen = displays->mainDisplay();
  auto current = modes->currentMode(screen);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->pixelWidth, 1920);
  EXPECT_EQ(current->pixelHeight, 1080);
  EXPECT_GT(modes->allModes(screen).size(), 5u);

  MatchDisplay match(*modes);
  // A tablet's viewport: a 4:3-ish mode fits better than 16:9.
  auto applied = match.apply(screen, 1024, 768);
  ASSERT_TRUE(applied) << applied.error().message;
  auto matched = modes->currentMode(screen);
  ASSERT_TRUE(matched);
  EXPECT_NE(matched->pixelWidth / matched->pixelHeight, 1920.0 / 1080.0);
  EXPECT_EQ(displays->bounds(screen)->width, matched->width);

  EXPECT_TRUE(match.restore());
  // The whole mode is compared with the one saved before apply(), not just its size.
  EXPECT_EQ(modes->currentMode(screen), current);
  EXPECT_EQ(displays->bounds(screen), (DisplayRect{0, 0, 1920, 1080}));
}

TEST_F(WlrootsDisplayModesTest, ASecondOutputKeepsItsPlaceAndSizeWhenTheFirstChanges) {
  ASSERT_TRUE(session.message("create_output"));
  ASSERT_TRUE(session.message("output HEADLESS-2 mode 1280x720 position 1920 0"));
  // Waits up to about 2 s for the second output to be listed; the size is asserted below.
  for (int turn = 0; turn < 100 && displays->activeDisplays().size() < 2; ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto active = displays->activeDisplays();
  ASSERT_EQ(active.size(), 2u);
  auto mode = modes->allModes(active[0]);
  // The search runs over the local copy of the list, so `target` stays valid while the mode is
  // being set.
  auto target = std::find_if(mode.begin(), mode.end(),
                             [](const DisplayMode& m) { return m.pixelWidth == 1600; });
  ASSERT_NE(target, mode.end());
  ASSERT_TRUE(modes->setMode(active[0], *target));
  EXPECT_EQ(displays->bounds(active[0])->width, 1600);
  // The first output now ends at 1600, yet the second must stay at x 1920 and not move up to close
  // the gap.
  EXPECT_EQ(displays->bounds(active[1]), (DisplayRect{1920, 0, 1280, 720}));
}

TEST_F(WlrootsDisplayModesTest, AnUnknownDisplayHasNoModes) {
  // An id without a display gives empty results or a failed call.
  EXPECT_EQ(modes->currentMode(999), std::nullopt);
  EXPECT_TRUE(modes->allModes(999).empty());
  EXPECT_FALSE(modes->setMode(999, DisplayMode{.pixelWidth = 1024, .pixelHeight = 768}));
}

}  // namespace
}  // namespace pavo::testing
