/*
 * Runs captures of a private headless GNOME session's one monitor and judges them by what reaches
 * the fixture's shared `log`: packets decoded back to pictures, and failure texts. A test puts a
 * known colour on the screen, builds and starts a desktop, then pumps the loop until that colour,
 * a failure or a timeout arrives. The fixture's `desktops` list holds its own reference to every
 * desktop built, so a capture outlives the test's local pointer until that list is cleared too.
 */
#include "video/gnome/gnome_desktop.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <optional>

#include "gnome/bus_call.h"
#include "gnome_capture_test.h"

namespace pavo {
namespace {

using GnomeDesktopTest = testing::GnomeCaptureTest;

TEST_F(GnomeDesktopTest, TheHeadlessMonitorIsTheMainDisplay) {
  // Zero is what `mainDisplay()` gives when there is no display, so the checks below would mean
  // nothing with it.
  ASSERT_NE(screen, 0u);
  EXPECT_EQ(displays->activeDisplays(), std::vector<DisplayID>{screen});
  EXPECT_TRUE(displays->isActive(screen));
  EXPECT_FALSE(displays->isActive(screen + 1));
  EXPECT_EQ(displays->bounds(screen), (DisplayRect{0, 0, 1920, 1080}));
  auto monitor = displays->monitor(screen);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->connector, "Meta-0");
  EXPECT_EQ(monitor->pixelWidth, 1920);
  RecordProperty("GnomeStartSeconds", std::to_string(session.startSeconds()));
}

TEST_F(GnomeDesktopTest, AWindowsColourArrivesAtTheStreamSize) {
  showColour(200, 40, 90);
  for (StreamScale scale : {StreamScale::low, StreamScale::high}) {
    // Both rounds show the same colour: a picture left from the first would satisfy
    // `waitForColour` in the second, at the wrong size.
    log = {};
    auto desktop = build(scale);
    ASSERT_TRUE(desktop);
    PixelSize expected = streamSize(scale, false, 1920, 1080, 1);
    EXPECT_EQ(desktop->width(), expected.width);
    EXPECT_EQ(desktop->height(), expected.height);
    ASSERT_TRUE(startAndWait(*desktop));
    ASSERT_TRUE(waitForColour(200, 40, 90))
        << log.videoCount() << " frames at scale " << int(scale) << ": " << describeLast();
    desktop->stop();
    auto pictures = testing::decodeAll(log.packets);
    ASSERT_TRUE(pictures) << pictures.error().message;
    // `waitForColour` succeeds only on a non-empty decode, so `back()` has a picture here.
    EXPECT_EQ(pictures->back().width, expected.width);
    EXPECT_EQ(pictures->back().height, expected.height);
    EXPECT_TRUE(log.failures.empty());
    // An encoder that is gone delivers nothing more into the next round's log.
    desktops.clear();
  }
}

TEST_F(GnomeDesktopTest, AnUnchangingScreenSendsNoFurtherFrames) {
  showColour(20, 20, 120);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(startAndWait(*desktop));
  ASSERT_TRUE(waitForColour(20, 20, 120));
  // Frames still on their way from the window's first painting must land before the count is
  // taken, or they would pass for new ones.
  settle(0.5);
  int settled = log.videoCount();
  settle(1.0);
  EXPECT_EQ(log.videoCount(), settled) << "a still screen sends nothing";
  window->write("230 200 10\n");
  EXPECT_TRUE(waitForColour(230, 200, 10)) << "a change makes a frame " << describeLast();
  // A second change within the frame interval is what the screen ends on.
  window->write("10 200 230\n");
  // Only the newest picture is compared, so if the second change were lost, the last picture would
  // stay at 230, 200, 10 and this would time out.
  EXPECT_TRUE(waitForColour(10, 200, 230)) << describeLast();
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(GnomeDesktopTest, AnUnknownDisplayIsUnavailable) {
  DesktopSettings settings{screen + 7, StreamScale::high, StreamCodec::h264, false, false};
  // Called directly because `build()` always asks for `screen` and records a test failure when no
  // desktop comes back.
  auto desktop = makeGnomeDesktop({loop, *bus, *pipewire, *displays, sessions}, settings,
                                  log.output(), log.failure());
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().message, "Display unavailable.");
}

TEST_F(GnomeDesktopTest, StopOrCancelDuringStartCapturesNothing) {
  showColour(10, 150, 10);
  auto stopped = build(StreamScale::low);
  std::optional<Result<void>> outcome;
  stopped->start(screen, [&](Result<void> result) { outcome = result; });
  // The loop has not run since `start()`. A stop still completes the callback, with an error,
  // whereas cancelling the task below silences it.
  stopped->stop();
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 5.0));
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message, startCancelled.message);

  auto cancelled = build(StreamScale::low);
  bool called = false;
  Task task = cancelled->start(screen, [&](Result<void>) { called = true; });
  task.cancel();
  settle(1.5);
  EXPECT_FALSE(called);
  // Neither run resets `log`, so zero covers the stopped desktop as well as the cancelled one.
  EXPECT_EQ(log.videoCount(), 0);
}

TEST_F(GnomeDesktopTest, TheCompositorGoingAwayFailsTheCapture) {
  showColour(90, 90, 90);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(startAndWait(*desktop));
  // A picture first, so the failure below comes from a running capture and not from its start.
  ASSERT_TRUE(waitForColour(90, 90, 90));
  session.killCompositor();
  ASSERT_TRUE(loop.runUntil([&] { return !log.failures.empty(); }, 10.0));
  EXPECT_EQ(log.failures.front(), compositorLost);
  EXPECT_TRUE(displays->activeDisplays().empty());
  EXPECT_EQ(displays->mainDisplay(), 0u);
  EXPECT_FALSE(bus->compositorPresent());
}

// The compositor ends the remote-desktop session (GNOME ends every one when the screen locks):
// the capture fails with the reason of a session the computer ended; later ones start again.
TEST_F(GnomeDesktopTest, TheCompositorEndingTheScreencastFailsTheCapture) {
  showColour(90, 90, 90);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(startAndWait(*desktop));
  ASSERT_TRUE(waitForColour(90, 90, 90));
  // The running capture's session is found through `sessions`, which `build()` hands to the
  // desktop.
  auto remote = sessions.newest();
  ASSERT_TRUE(remote);
  // Through the host's own connection, which Mutter lets end its sessions, as it ends them itself.
  auto stopped = bus->ask<void>([&](sd_bus* b) -> Result<void> {
    auto sent = callMethod(b, mutterRemoteDesktop, remote->remotePath,
                           "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, "no stop");
    if (!sent) return sent.error();
    return {};
  });
  ASSERT_TRUE(stopped) << stopped.error().message;
  ASSERT_TRUE(loop.runUntil([&] { return !log.failures.empty(); }, 10.0));
  EXPECT_EQ(log.failures.front(), "The Mac ended this session.");
  // Only the session ended; the compositor is still there, which is why the reason differs from
  // `compositorLost` and a new capture can start.
  EXPECT_TRUE(bus->compositorPresent());
  // The first run's encoder gone and its last packets in, the next run's packets stand alone.
  desktop.reset();
  desktops.clear();
  settle(0.3);
  log = {};
  showColour(40, 160, 40);
  auto next = build(StreamScale::low);
  ASSERT_TRUE(startAndWait(*next));
  EXPECT_TRUE(waitForColour(40, 160, 40))
      << describeLast() << " after " << log.videoCount() << " frames, "
      << (log.failures.empty() ? "" : log.failures.front());
}

}  // namespace
}  // namespace pavo
