#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "displays/x11/randr_modes.h"
#include "support/randr_test.h"
#include "support/virtual_main_loop.h"
#include "video/x11/x11_desktop.h"
#include "video_test_support.h"

namespace pavo {
namespace {

using testing::PacketLog;
using testing::xrandr;

// Captures on Xorg with the dummy driver while xrandr reconfigures the captured output, as
// Match Display and the user do under a running session.
class X11ResizeTest : public testing::RandrTest {
 protected:
  X11ResizeTest() : RandrTest(Server::dummyXorg) {}

  void SetUp() override {
    RandrTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    painter = std::make_unique<testing::XPainter>();
    ASSERT_TRUE(painter->connected());
  }

  std::shared_ptr<Desktop> startOn(DisplayID display) {
    DesktopSettings settings{display, StreamScale::high, StreamCodec::h264, false, false};
    auto desktop = makeX11Desktop(loop, *displays, settings, log.output(), log.failure());
    EXPECT_TRUE(desktop) << desktop.error().message;
    if (!desktop) return nullptr;
    std::optional<Result<void>> started;
    (*desktop)->start(display, [&](Result<void> result) { started = result; });
    EXPECT_TRUE(loop.runUntil([&] { return started.has_value(); }, 10.0));
    EXPECT_TRUE(started && *started);
    return *desktop;
  }

  // Paints every output, whatever the screen's size now, and waits for a new frame; the
  // desktop sends only changes.
  bool frameAfterChange(int shade, double seconds = 5.0) {
    const int before = log.videoCount();
    painter->fillRect(0, 0, 8192, 8192, std::uint32_t(shade) << 16 | 0x5a28);
    return loop.runUntil([&] { return log.videoCount() > before; }, seconds);
  }

  testing::VirtualMainLoop loop;
  std::unique_ptr<testing::XPainter> painter;
  PacketLog log;
};

// The stream keeps its size (its owner rebuilds the desktop for a new one); the capture follows
// the output's new rectangle instead of failing to read the old one.
TEST_F(X11ResizeTest, ACaptureGoesOnThroughModeSwitches) {
  const DisplayID shown = displays->mainDisplay();
  auto desktop = startOn(shown);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(frameAfterChange(10));
  const char* modes[] = {"1280x800", "1920x1080", "1024x768", "1920x1200"};
  for (int attempt = 0; attempt < 20; ++attempt) {
    xrandr({"--output", "DUMMY0", "--mode", modes[attempt % 4]});
    ASSERT_TRUE(frameAfterChange(20 + attempt * 10)) << "attempt " << attempt;
    ASSERT_TRUE(log.failures.empty()) << log.failures.front();
  }
  desktop->stop();
  auto pictures = testing::decodeAll(log.packets);
  ASSERT_TRUE(pictures) << pictures.error().message;
  EXPECT_TRUE(std::all_of(pictures->begin(), pictures->end(), [&](const DecodedPicture& picture) {
    return picture.width == desktop->width() && picture.height == desktop->height();
  }));
}

// Match Display under a storm of viewports: the mode flips back and forth faster than the
// capture's reads, so a read refused at one mode may find the output back at the mode it read
// for. The capture takes that in its stride and goes on at the mode the storm ended with.
TEST_F(X11ResizeTest, AStormOfModeSwitchesNeverFailsTheCapture) {
  const DisplayID shown = displays->mainDisplay();
  RandrDisplayModes modes;
  std::optional<DisplayMode> wide, small;
  for (const auto& mode : modes.allModes(shown)) {
    if (mode.width == 1920 && mode.height == 1080) wide = mode;
    if (mode.width == 1024 && mode.height == 768) small = mode;
  }
  ASSERT_TRUE(wide && small);
  auto desktop = startOn(shown);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(frameAfterChange(10));
  for (int storm = 0; storm < 4; ++storm) {
    for (int flip = 0; flip < 500; ++flip) {
      ASSERT_TRUE(modes.setMode(shown, flip % 2 == 0 ? *wide : *small));
      painter->fillRect(0, 0, 8192, 8192, std::uint32_t(flip % 256) << 8);
      loop.runUntil([] { return false; }, 0.0005);
      ASSERT_TRUE(log.failures.empty())
          << "storm " << storm << ", flip " << flip << ": " << log.failures.front();
    }
    ASSERT_TRUE(frameAfterChange(40 + storm)) << "storm " << storm;
    ASSERT_TRUE(log.failures.empty()) << log.failures.front();
  }
}

// A switched-off output has nothing to capture: no frames and no failure, and frames again
// once it is back; the owner's display watch moves the session elsewhere meanwhile.
TEST_F(X11ResizeTest, ASwitchedOffOutputPausesTheCapture) {
  xrandr({"--addmode", "DUMMY1", "1024x768"});
  xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"});
  auto active = displays->activeDisplays();
  ASSERT_EQ(active.size(), 2u);
  const DisplayID second = active[0] == displays->mainDisplay() ? active[1] : active[0];
  auto desktop = startOn(second);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(frameAfterChange(10));
  for (int attempt = 0; attempt < 20; ++attempt) {
    loop.runUntil([] { return false; }, 0.1);  // the frames of the last change are all out
    xrandr({"--output", "DUMMY1", "--off"});
    EXPECT_FALSE(frameAfterChange(30, 0.3)) << "attempt " << attempt;
    xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"});
    ASSERT_TRUE(frameAfterChange(60 + attempt)) << "attempt " << attempt;
    ASSERT_TRUE(log.failures.empty()) << log.failures.front();
  }
}

}  // namespace
}  // namespace pavo
