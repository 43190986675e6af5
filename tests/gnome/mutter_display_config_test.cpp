/*
 * Drives the Mutter-backed display classes against a live headless compositor whose one monitor is
 * 1920 x 1080. Modes, layout and virtual monitors all go through one shared `displays`, and the
 * tests judge a change by reading the configuration back from it. A virtual display arrives
 * asynchronously: a test selects it through the controller, runs the loop until the callback has
 * fired, and only then asks for its id. The last test records such a display and checks the
 * decoded picture's size.
 */
#include <gtest/gtest.h>

#include <optional>

#include "displays/gnome/mutter_display_layout.h"
#include "displays/gnome/mutter_display_modes.h"
#include "displays/gnome/mutter_virtual_monitors.h"
#include "displays/match_display.h"
#include "displays/monitor_sizing.h"
#include "displays/virtual_monitor_controller.h"
#include "gnome_capture_test.h"

namespace pavo {
namespace {

class MutterDisplayConfigTest : public testing::GnomeCaptureTest {
 protected:
  // Real time for Mutter, virtual time for the controller's waits between its looks.
  Result<void> selectAndWait(VirtualMonitorController& controller, const DisplayTarget& target,
                             int width, int height) {
    // The optional tells a selection that has not finished from one that finished with an error;
    // `Result` alone could not.
    std::optional<Result<void>> outcome;
    Task task = controller.select(target, width, height, true, true,
                                  [&](Result<void> result) { outcome = result; });
    // Each look gives Mutter up to 0.1 s of real time and, if nothing came, moves the controller's
    // clock on by 0.08 s. Forty looks therefore bound the wait to about 4 s real and 3.2 s
    // virtual.
    for (int look = 0; look < 40 && !outcome; ++look) {
      if (!loop.runUntil([&] { return outcome.has_value(); }, 0.1)) loop.advance(0.08);
    }
    if (!outcome) return PavoError{"select did not complete"};
    return *outcome;
  }
  // The logical monitor that holds `display`.
  std::optional<MutterLogicalMonitor> logicalOf(DisplayID display) {
    auto connector = displays->connector(display);
    auto config = displays->config();
    if (!connector || !config) return std::nullopt;
    for (const auto& logical : config->logicalMonitors) {
      // Only the first connector of a logical monitor is compared, so a display that mirrors
      // another from a later place in the list is not found. The list must not be empty.
      if (logical.connectors.front() == *connector) return logical;
    }
    return std::nullopt;
  }
};

TEST_F(MutterDisplayConfigTest, TheMonitorsOneModeIsCurrentAndSettingItAgainIsAccepted) {
  MutterDisplayModes modes(*displays);
  auto all = modes.allModes(screen);
  // A headless monitor offers exactly the mode it was started with.
  ASSERT_EQ(all.size(), 1u);
  auto current = modes.currentMode(screen);
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, all.front());
  EXPECT_EQ(current->width, 1920);
  EXPECT_EQ(current->height, 1080);
  EXPECT_EQ(current->refreshRate, 60);
  EXPECT_FALSE(current->highResolution());
  EXPECT_TRUE(current->usable);

  // Mutter takes the configuration it has already as a change to nothing.
  EXPECT_TRUE(modes.setMode(screen, *current));
  EXPECT_EQ(modes.currentMode(screen), current);

  // Size and rate still match the current mode, so the refusal can only come from the id. The call
  // after it does the reverse: a good mode for a display id that is not there.
  DisplayMode unknown = *current;
  unknown.id = 7;
  EXPECT_FALSE(modes.setMode(screen, unknown));
  EXPECT_FALSE(modes.setMode(screen + 100, *current));
}

TEST_F(MutterDisplayConfigTest, MatchDisplayKeepsTheOnlyModeAndHasNothingToRestore) {
  MutterDisplayModes modes(*displays);
  MatchDisplay sizing(modes);
  // 390 x 844 is nothing like the monitor's shape, yet `apply` succeeds because the sole mode is
  // already current. The bounds at the end show that neither call changed anything.
  EXPECT_TRUE(sizing.apply(screen, 390, 844));
  EXPECT_TRUE(sizing.restore());
  EXPECT_EQ(displays->bounds(screen), (DisplayRect{0, 0, 1920, 1080}));
}

TEST_F(MutterDisplayConfigTest, AScaleAboveOneMakesTheModeHighResolution) {
  auto config = displays->config();
  ASSERT_TRUE(config);
  // The configuration is read, edited and applied as a whole. At scale 2 the 1920 pixels make 960
  // points, so width and pixel width part, which is what `highResolution` reports.
  config->logicalMonitors.front().scale = 2;
  ASSERT_TRUE(displays->apply(*config));

  MutterDisplayModes modes(*displays);
  auto current = modes.currentMode(screen);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->width, 960);
  EXPECT_EQ(current->pixelWidth, 1920);
  EXPECT_TRUE(current->highResolution());
  // 960 x 540 points is too small for a desktop to match.
  MatchDisplay sizing(modes);
  auto applied = sizing.apply(screen, 390, 844);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "No compatible Mac display modes.");
}

TEST_F(MutterDisplayConfigTest, MovingOriginsNeedsEveryMonitor) {
  MutterDisplayLayout layout(*displays);
  EXPECT_EQ(layout.onlineDisplays(), (std::vector<DisplayID>{screen}));
  // The empty list leaves `screen` out, and the next one names an unknown display in its place;
  // both are refused. A complete list is accepted even when it moves nothing.
  EXPECT_FALSE(layout.moveOrigins({}));
  EXPECT_FALSE(layout.moveOrigins({{screen + 100, 0, 0}}));
  EXPECT_TRUE(layout.moveOrigins({{screen, 0, 0}}));
  EXPECT_EQ(displays->mainDisplay(), screen);
}

TEST_F(MutterDisplayConfigTest, AVirtualDisplayComesAtTheViewportsSizeBecomesMainAndGoes) {
  MutterDisplayLayout layout(*displays);
  MutterVirtualMonitors component(*bus, *pipewire, *displays);
  ASSERT_TRUE(component.available());
  // Declared last so that it is destroyed first, while the layout and the component it was given
  // still exist.
  VirtualMonitorController controller(loop, *displays, layout, component);

  // The viewport is not taken over one for one: 390 x 844 comes out as a monitor of 800 x 1600. An
  // extended display leaves the main one as it was.
  auto extended = selectAndWait(controller, DisplayTarget::extended(), 390, 844);
  ASSERT_TRUE(extended) << extended.error().message;
  auto id = controller.virtualID();
  ASSERT_TRUE(id);
  auto bounds = displays->bounds(*id);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->width, 800);
  EXPECT_EQ(bounds->height, 1600);
  EXPECT_EQ(displays->mainDisplay(), screen);

  // Mutter keeps the layout's top left corner at 0,0: the monitors stay where they are and
  // only the primary flag moves.
  auto primary = selectAndWait(controller, DisplayTarget::primary(), 390, 844);
  ASSERT_TRUE(primary) << primary.error().message;
  EXPECT_EQ(displays->mainDisplay(), *id);
  EXPECT_TRUE(logicalOf(*id)->primary);
  EXPECT_FALSE(logicalOf(screen)->primary);
  EXPECT_EQ(displays->bounds(screen), (DisplayRect{0, 0, 1920, 1080}));

  // A new size keeps the id, so the caller's display stays valid across a resize. The expected
  // size comes from `logicalSize`, and the check against 800 proves that the width really changed.
  auto resized = selectAndWait(controller, DisplayTarget::primary(), 1180, 820);
  ASSERT_TRUE(resized) << resized.error().message;
  EXPECT_EQ(controller.virtualID(), id);
  auto size = logicalSize(1180, 820);
  bounds = displays->bounds(*id);
  ASSERT_TRUE(bounds && size);
  EXPECT_EQ(bounds->width, size->width);
  EXPECT_EQ(bounds->height, size->height);
  EXPECT_NE(bounds->width, 800);

  // The main display is checked without a turn of the loop, so `reset` must have given the flag
  // back by the time it returns. The monitor itself may take up to 5 s to go.
  controller.reset();
  EXPECT_EQ(displays->mainDisplay(), screen);
  EXPECT_TRUE(loop.runUntil([&] { return displays->activeDisplays().size() == 1; }, 5.0));
  EXPECT_EQ(displays->bounds(screen), (DisplayRect{0, 0, 1920, 1080}));

  // The next one may come on the connector the last one had, under an id of its own.
  auto again = selectAndWait(controller, DisplayTarget::extended(), 390, 844);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_TRUE(controller.virtualID());
  EXPECT_NE(controller.virtualID(), id);
  EXPECT_EQ(displays->bounds(*controller.virtualID())->height, 1600);
}

TEST_F(MutterDisplayConfigTest, TheVirtualDisplayMadeMainIsCaptured) {
  MutterDisplayLayout layout(*displays);
  MutterVirtualMonitors component(*bus, *pipewire, *displays);
  VirtualMonitorController controller(loop, *displays, layout, component);
  auto primary = selectAndWait(controller, DisplayTarget::primary(), 390, 844);
  ASSERT_TRUE(primary) << primary.error().message;
  // Set before `build`, because the stream sizes expected below are those of the 800 x 1600
  // virtual display and not of the 1920 x 1080 monitor.
  screen = *controller.virtualID();

  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(desktop);
  PixelSize expected = streamSize(StreamScale::low, false, 800, 1600, 1);
  EXPECT_EQ(desktop->width(), expected.width);
  EXPECT_EQ(desktop->height(), expected.height);
  ASSERT_TRUE(startAndWait(*desktop));
  // Mutter's first frame of a stream shows the monitor as it is.
  ASSERT_TRUE(loop.runUntil([&] { return log.videoCount() > 0; }, 10.0));
  // The size is checked in the decoded picture too, since the desktop's own width and height do
  // not show what was encoded.
  auto pictures = testing::decodeAll(log.packets);
  ASSERT_TRUE(pictures && !pictures->empty());
  EXPECT_EQ(pictures->back().width, expected.width);
  EXPECT_EQ(pictures->back().height, expected.height);
  // The capture stops before the controller takes away the monitor it shows.
  desktop->stop();
  controller.reset();
}

}  // namespace
}  // namespace pavo
