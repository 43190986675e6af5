/*
 * Runs the real capture path, from the compositor's screen to H.264 packets, and checks it by
 * decoding what comes out. The painter fills the output with a known colour, a desktop built by
 * build() streams it into `log`, and waitForColour() runs the main loop until the newest decoded
 * picture shows that colour. Most steps depend on the loop being run, since results arrive through
 * callbacks. The last two tests leave the desktop out and open a ScreencopyStream directly.
 */
#include <gtest/gtest.h>

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "displays/wlroots/wlr_output_heads.h"
#include "support/virtual_main_loop.h"
#include "video/wlroots/screencopy_stream.h"
#include "video/wlroots/wlroots_desktop.h"
#include "video_linux/video_test_support.h"
#include "wlroots/wlroots_test.h"

namespace pavo::testing {
namespace {

// Capture runs of the one output whose packets land in `log`.
class WlrootsCaptureTest : public WlrootsTest {
 protected:
  void TearDown() override {
    // The desktops were built on the displays, the loop and the log, so they are released while
    // all of those still exist. The test body's own pointers are already gone by now.
    desktops.clear();
    WlrootsTest::TearDown();
  }

  std::shared_ptr<Desktop> build(StreamScale scale) {
    DesktopSettings settings{displays->mainDisplay(), scale, StreamCodec::h264, true, false};
    auto desktop = makeWlrootsDesktop(loop, *displays, settings, log.output(), log.failure());
    EXPECT_TRUE(desktop) << desktop.error().message;
    if (!desktop) return nullptr;
    desktops.push_back(*desktop);
    return *desktop;
  }

  Result<void> startAndWait(Desktop& desktop) {
    std::optional<Result<void>> outcome;
    auto task = desktop.start(displays->mainDisplay(), [&](Result<void> r) { outcome = r; });
    // `outcome` stays empty until the callback has reported, so a start that never answers within
    // 10 s is told apart from one that answered with an error.
    if (!loop.runUntil([&] { return outcome.has_value(); }, 10.0)) {
      return PavoError{"start did not complete"};
    }
    return *outcome;
  }

  // Frames until a point of the newest one shows the colour.
  bool waitForColour(int red, int green, int blue, double fx = 0.5, double fy = 0.5) {
    auto wanted = videoRangeYCbCr(red, green, blue);
    int checked = 0;
    return loop.runUntil(
        [&] {
          // Decoding is costly, so it is done only when new video has arrived. `checked` starts at
          // 0, so a call made when the log already holds frames looks at the newest of them at
          // once.
          if (log.videoCount() == checked) return false;
          checked = log.videoCount();
          // The whole log is decoded each time because later H.264 frames build on earlier ones.
          auto pictures = decodeAll(log.packets);
          if (!pictures || pictures->empty()) return false;
          const auto& picture = pictures->back();
          auto sample = picture.sample(int(picture.width * fx), int(picture.height * fy));
          for (std::size_t i = 0; i < 3; ++i) {
            // Encoding is lossy, so each of Y, Cb and Cr may be off by up to 4.
            if (std::abs(sample[i] - wanted[i]) > 4) return false;
          }
          return true;
        },
        10.0);
  }

  VirtualMainLoop loop;
  PacketLog log;
  std::vector<std::shared_ptr<Desktop>> desktops;
};

TEST_F(WlrootsCaptureTest, FramesShowThePaintedColourAndFollowChanges) {
  showColour(200, 30, 40);
  auto desktop = build(StreamScale::high);
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->width(), 1920);
  EXPECT_EQ(desktop->height(), 1080);
  auto started = startAndWait(*desktop);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(waitForColour(200, 30, 40));
  painter->write("colour 20 60 210\n");
  EXPECT_TRUE(waitForColour(20, 60, 210));
  // A change of a few rows at the bottom reaches the viewer; the rest of the frame stays.
  painter->write("rect 0 1000 1920 80 250 250 20\n");
  // 0.97 of 1080 is row 1047, inside the painted rows 1000 to 1079; the next check samples row
  // 540, outside them.
  EXPECT_TRUE(waitForColour(250, 250, 20, 0.5, 0.97));
  EXPECT_TRUE(waitForColour(20, 60, 210, 0.5, 0.5));
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(WlrootsCaptureTest, AStillScreenSendsNothingAndChangesComeAtMostSixtyTimesASecond) {
  showColour(10, 120, 10);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(startAndWait(*desktop));
  ASSERT_TRUE(waitForColour(10, 120, 10));
  // The condition is never true, so this just runs the loop for 0.3 s and lets late frames arrive
  // before the count is taken.
  loop.runUntil([] { return false; }, 0.3);
  const int still = log.videoCount();
  loop.runUntil([] { return false; }, 0.4);
  EXPECT_EQ(log.videoCount(), still);

  // A new colour every 5 ms for half a second: 200 a second.
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    painter->write("colour " + std::to_string(i) + " 80 80\n");
    loop.runUntil([] { return false; }, 0.005);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GT(log.videoCount(), still);
  // The limit follows the measured time, as the loop may run longer than asked: 0.5 s allows 30
  // frames, plus 2 for frames at the edges of the interval.
  EXPECT_LE(log.videoCount() - still, int(seconds * 60) + 2);
}

TEST_F(WlrootsCaptureTest, AResizedOutputGoesOnBeingCapturedAtTheStreamSize) {
  showColour(200, 200, 200);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(startAndWait(*desktop));
  ASSERT_TRUE(waitForColour(200, 200, 200));
  WlrOutputHeads heads(*connection);
  ASSERT_TRUE(heads.apply({"HEADLESS-1", 1280, 800, 0}, displays->outputs().list()));
  // The colour is changed only after the painter has redrawn at 1280x800, so the frame waited for
  // comes from the resized output.
  ASSERT_TRUE(painter->waitForOutput("shown 1280 800", 5.0)) << painter->output();
  painter->write("colour 180 20 20\n");
  EXPECT_TRUE(waitForColour(180, 20, 20));
  auto pictures = decodeAll(log.packets);
  ASSERT_TRUE(pictures && !pictures->empty());
  // The output is now 1280 wide, but the pictures must keep the width the desktop was built with.
  EXPECT_EQ(pictures->back().width, desktop->width());
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(WlrootsCaptureTest, ALostCompositorFailsTheCapture) {
  showColour(90, 90, 90);
  auto desktop = build(StreamScale::low);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(startAndWait(*desktop));
  session.killCompositor();
  EXPECT_TRUE(loop.runUntil([&] { return !log.failures.empty(); }, 5.0));
  ASSERT_FALSE(log.failures.empty());
  EXPECT_EQ(log.failures.front(), waylandConnectionLost);
}

TEST_F(WlrootsCaptureTest, AnOutputThatIsNotThereFailsTheStream) {
  // The error is expected from open() itself, so neither callback has anything to record.
  auto stream = ScreencopyStream::open(
      "NOWHERE-1", false, [](const BgraPicture&) { return true; }, [](const std::string&) {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "No active display.");
}

// The time one whole 1920x1080 copy takes, from the request to the picture (not a goal: a
// figure for the notes, in the test's output).
TEST_F(WlrootsCaptureTest, ReportsTheTimeOfAWholeCopy) {
  showColour(40, 40, 160);
  // Pictures may arrive on another thread while this one is still setting `running`, so the lock
  // guards both the pointer and `copies`.
  std::mutex mutex;
  std::vector<double> copies;
  ScreencopyStream* running = nullptr;
  auto stream = ScreencopyStream::open(
      "HEADLESS-1", false,
      [&](const BgraPicture& picture) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(picture.changedRows.has_value());
        // Pictures that come before open() has returned find `running` null and are not timed.
        if (running) copies.push_back(running->wholeCopyMilliseconds());
        // Refused: the next picture is a whole copy again, at the next turn.
        return false;
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream);
  {
    std::lock_guard lock(mutex);
    running = stream->get();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The stream is destroyed first, since `copies` is read without the lock from here on.
  stream->reset();
  ASSERT_GE(copies.size(), 5u);
  std::sort(copies.begin(), copies.end());
  // With an even count this is the upper of the two middle values: index 3 of 6.
  double median = copies[copies.size() / 2];
  std::cout << "whole 1920x1080 copy: median " << median << " ms over " << copies.size()
            << " copies\n";
  RecordProperty("whole_copy_ms", std::to_string(median));
}

}  // namespace
}  // namespace pavo::testing
