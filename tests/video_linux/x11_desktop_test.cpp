/*
 * Captures a real X server's screen through the X11 desktop and checks the video that comes out.
 * `painter` changes the screen as a separate client, the desktop under test turns it into packets,
 * and these land with any failures in `log`, where the tests count or decode them. Results arrive
 * through the loop, so a test has to turn it before it can see them. The last test runs its own
 * server because it shuts it down midway.
 */
#include "video/x11/x11_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "displays/x11/randr_displays.h"
#include "support/child_process.h"
#include "support/randr_test.h"
#include "support/virtual_main_loop.h"
#include "support/x_server.h"
#include "video_test_support.h"

namespace pavo {
namespace {

using testing::PacketLog;

class X11DesktopTest : public testing::RandrTest {
 protected:
  void SetUp() override {
    RandrTest::SetUp();
    // A fatal assertion in the base `SetUp` only leaves that function, so without this check the
    // lines below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    painter = std::make_unique<testing::XPainter>();
    ASSERT_TRUE(painter->connected());
    screen = displays->mainDisplay();
  }

  // Gives null after recording a failure, because a fatal assertion cannot be used in a function
  // that returns a value.
  std::shared_ptr<Desktop> build(DesktopSettings settings) {
    auto desktop = makeX11Desktop(loop, *displays, settings, log.output(), log.failure());
    EXPECT_TRUE(desktop) << desktop.error().message;
    return desktop ? *desktop : nullptr;
  }
  DesktopSettings settingsFor(StreamScale scale = StreamScale::high, bool cursor = false) {
    return {screen, scale, StreamCodec::h264, cursor, false};
  }
  // A start that never answers within 10 s becomes an error of its own, so callers see a timeout
  // and a refused start alike as a failed result. The message tells them apart.
  Result<void> startAndWait(Desktop& desktop, DisplayID display) {
    std::optional<Result<void>> outcome;
    desktop.start(display, [&](Result<void> result) { outcome = result; });
    if (!loop.runUntil([&] { return outcome.has_value(); }, 10.0)) {
      return PavoError{"start did not complete"};
    }
    return *outcome;
  }
  // `count` is the total since `log` was last cleared, not the number of new frames: to wait for
  // one more, pass the current count plus one.
  bool waitForVideo(int count, double seconds = 10.0) {
    return loop.runUntil([&] { return log.videoCount() >= count; }, seconds);
  }
  // A short bounded look for packets that should not come.
  void settle() {
    // The condition is never true, so the loop runs for the full 0.3 s.
    loop.runUntil([] { return false; }, 0.3);
  }

  testing::VirtualMainLoop loop;
  std::unique_ptr<testing::XPainter> painter;
  DisplayID screen = 0;
  PacketLog log;
};

TEST_F(X11DesktopTest, ASolidScreenRoundTripsAtTheStreamSize) {
  struct Case {
    StreamScale scale;
    bool detail;
  };
  // Detail would double the size on a two-pixels-per-point screen; here the display's own
  // pixels are the cap.
  for (auto c : {Case{StreamScale::high, true}, Case{StreamScale::low, false}}) {
    // Without this the first round's packets would satisfy `waitForVideo(1)` at once and be
    // decoded in place of the second round's.
    log = {};
    painter->fill(200, 40, 90);
    auto settings = settingsFor(c.scale);
    settings.detail = c.detail;
    auto desktop = build(settings);
    ASSERT_TRUE(desktop);
    // The arguments describe the test screen: 1280 by 800 at one pixel per point.
    PixelSize expected = streamSize(c.scale, c.detail, 1280, 800, 1);
    EXPECT_EQ(desktop->width(), expected.width);
    EXPECT_EQ(desktop->height(), expected.height);
    ASSERT_TRUE(startAndWait(*desktop, screen));
    ASSERT_TRUE(waitForVideo(1));
    // Stopped before decoding, so the packets in the log are final.
    desktop->stop();
    auto pictures = testing::decodeAll(log.packets);
    ASSERT_TRUE(pictures) << pictures.error().message;
    const auto& picture = pictures->front();
    EXPECT_EQ(picture.width, expected.width);
    EXPECT_EQ(picture.height, expected.height);
    auto centre = picture.sample(picture.width / 2, picture.height / 2);
    auto colour = testing::videoRangeYCbCr(200, 40, 90);
    // The tolerance of 4 leaves room for rounding in the colour conversion and for lossy coding.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[std::size_t(i)], colour[std::size_t(i)], 4) << i;
  }
}

TEST_F(X11DesktopTest, AnUnchangingScreenSendsNothingAfterTheFirstFrame) {
  painter->fill(20, 20, 20);
  auto desktop = build(settingsFor());
  ASSERT_TRUE(startAndWait(*desktop, screen));
  ASSERT_TRUE(waitForVideo(1));
  settle();
  EXPECT_EQ(log.videoCount(), 1);
  // A patch of 50 by 50 pixels is enough to count as a change; the whole screen need not be
  // repainted.
  painter->fillRect(100, 100, 50, 50, 0xffffff);
  EXPECT_TRUE(waitForVideo(2)) << "a change makes a frame";
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(X11DesktopTest, MovingTheCursorMakesFramesOnlyWhenItIsDrawnIn) {
  for (bool embedded : {true, false}) {
    log = {};
    painter->fill(20, 20, 120);
    // Puts the pointer at a known place first. The second round would otherwise begin with it at
    // 600, 400, and the later warp there would move nothing.
    painter->warpPointer(100, 100);
    auto desktop = build(settingsFor(StreamScale::high, embedded));
    ASSERT_TRUE(startAndWait(*desktop, screen));
    ASSERT_TRUE(waitForVideo(1));
    settle();
    // Counted after settling, so that frames still coming from the fill or the first warp are not
    // taken for the effect of the next move.
    int before = log.videoCount();
    painter->warpPointer(600, 400);
    if (embedded) {
      EXPECT_TRUE(waitForVideo(before + 1)) << "the drawn-in cursor moved";
    } else {
      settle();
      EXPECT_EQ(log.videoCount(), before) << "the cursor is not in the picture";
    }
  }
}

TEST_F(X11DesktopTest, AnOutsideDecoderReadsTheStream) {
  auto desktop = build(settingsFor(StreamScale::medium));
  ASSERT_TRUE(startAndWait(*desktop, screen));
  for (int i = 0; i < 3; ++i) {
    painter->fill(std::uint8_t(60 * i), 100, 50);
    // Waiting after each fill keeps the colours from merging into a single frame; red goes 0, 60,
    // 120, so each fill differs from the one before.
    ASSERT_TRUE(waitForVideo(i + 1));
  }
  desktop->stop();
  // `mkstemp` writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/pavo-stream-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Bytes stream = testing::annexBStream(log.packets);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), ssize_t(stream.size()));
  close(fd);
  // `-count_frames` makes ffprobe decode the whole stream, so `nb_read_frames` is the number of
  // frames it could really read and not a figure from a header.
  testing::ChildProcess probe({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                               "-of", "csv=p=0", path});
  auto status = probe.wait(20);
  // Removed before the assertions on the probe, so a failing one does not leave the file behind.
  std::remove(path);
  ASSERT_EQ(status, 0) << probe.output();
  // Compared with the logged count rather than 3, since a frame of the screen as it was before the
  // first fill may have been sent too.
  EXPECT_EQ(probe.output(), "h264," + std::to_string(desktop->width()) + "," +
                                std::to_string(desktop->height()) + "," +
                                std::to_string(log.videoCount()) + "\n");
}

TEST_F(X11DesktopTest, AnUnknownDisplayIsUnavailable) {
  auto settings = settingsFor();
  settings.display = 0x7fffff;
  // Called directly because `build` would record the expected error as a test failure.
  auto desktop = makeX11Desktop(loop, *displays, settings, log.output(), log.failure());
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().message, "Display unavailable.");
}

TEST_F(X11DesktopTest, StartingOnADisplayThatIsNotThereFails) {
  auto desktop = build(settingsFor());
  // The desktop was built for a display that exists, so here the error comes from `start` and not
  // from making the desktop, and its message differs.
  auto started = startAndWait(*desktop, 0x7fffff);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No active display.");
  settle();
  EXPECT_EQ(log.videoCount(), 0);
}

// A cancelled start never answers; a stopped one ends with `startCancelled`, never inline.
TEST_F(X11DesktopTest, StopOrCancelDuringStartCapturesNothing) {
  for (bool cancel : {true, false}) {
    log = {};
    auto desktop = build(settingsFor());
    std::optional<Result<void>> outcome;
    auto task = desktop->start(screen, [&](Result<void> result) { outcome = result; });
    if (cancel) {
      task.cancel();
    } else {
      desktop->stop();
    }
    // The loop has not turned since `start`, so an answer here could only have come from inside
    // `start`, `cancel` or `stop`.
    EXPECT_FALSE(outcome.has_value());
    settle();
    if (cancel) {
      EXPECT_FALSE(outcome.has_value());
    } else {
      ASSERT_TRUE(outcome.has_value());
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), startCancelled);
    }
    EXPECT_EQ(log.videoCount(), 0);
  }
}

TEST_F(X11DesktopTest, StopIsSafeAtAnyTime) {
  auto idle = build(settingsFor());
  // This desktop was never started; stopping it, even twice, must do no harm.
  idle->stop();
  idle->stop();
  auto running = build(settingsFor());
  ASSERT_TRUE(startAndWait(*running, screen));
  ASSERT_TRUE(waitForVideo(1));
  running->stop();
  running->stop();
  int frames = log.videoCount();
  // A repaint that a running capture would turn into a frame, so an unchanged count shows that
  // capture has ended.
  painter->fill(250, 250, 0);
  settle();
  EXPECT_EQ(log.videoCount(), frames);
  auto again = startAndWait(*running, screen);
  ASSERT_FALSE(again) << "a stopped desktop is not started again";
}

// The failure of a running capture arrives through `failure` on the main loop. Kept out of the
// TSan run: libX11 1.8.4 unlocks a display lock twice on this path, inside XPending.
TEST(X11ServerLoss, ALostServerIsReportedAsAFailure) {
  // Held by pointer so the test can end the server while the desktop still exists.
  auto server = std::make_unique<testing::XServer>(640, 480);
  ASSERT_TRUE(server->running()) << server->problem();
  testing::VirtualMainLoop loop;
  PacketLog log;
  auto displays = RandrDisplayServer::open();
  ASSERT_TRUE(displays);
  DesktopSettings settings{(*displays)->mainDisplay(), StreamScale::high, StreamCodec::h264, false,
                           false};
  auto desktop = makeX11Desktop(loop, **displays, settings, log.output(), log.failure());
  ASSERT_TRUE(desktop);
  std::optional<Result<void>> started;
  (*desktop)->start(settings.display, [&](Result<void> result) { started = result; });
  // Waits for a frame as well as the answer, so the server is lost under a running capture and not
  // during the start.
  ASSERT_TRUE(loop.runUntil([&] { return started.has_value() && log.videoCount() > 0; }));
  ASSERT_TRUE(*started);
  server.reset();
  ASSERT_TRUE(loop.runUntil([&] { return !log.failures.empty(); }));
  // Comparing the whole list also checks that the loss has been reported just once so far.
  EXPECT_EQ(log.failures, std::vector<std::string>{"The X server connection was lost."});
  EXPECT_FALSE((*displays)->cursorPosition()) << "the display server survives the loss too";
}

}  // namespace
}  // namespace pavo
