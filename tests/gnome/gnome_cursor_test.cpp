#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "gnome/bus_call.h"
#include "gnome_capture_test.h"

namespace pavo {
namespace {

// The pointer moved by another client of the session's remote-desktop interface, not by the
// host's input, so only what Mutter tells the stream can report it.
class GnomeCursorTest : public testing::GnomeCaptureTest {
 protected:
  // This pointer would otherwise keep the desktop alive after the base fixture clears its list.
  void TearDown() override {
    desktop.reset();
    GnomeCaptureTest::TearDown();
  }

  void capture(bool embedded) {
    showColour(30, 60, 90);
    desktop = build(StreamScale::low, embedded);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(startAndWait(*desktop));
    settle(0.5);
  }

  void moveBehindTheHostsBack(DisplayPoint point) {
    auto remote = sessions.newest();
    ASSERT_TRUE(remote);
    auto moved = bus->ask<void>([&](sd_bus* b) -> Result<void> {
      auto sent = callMethod(
          b, mutterRemoteDesktop, remote->remotePath, "org.gnome.Mutter.RemoteDesktop.Session",
          "NotifyPointerMotionAbsolute",
          [&](sd_bus_message* m) {
            // The signature takes the stream's path and two doubles, so the position is given
            // relative to that stream.
            return sd_bus_message_append(m, "sdd", remote->streamPath.c_str(), point.x, point.y);
          },
          "no motion");
      if (!sent) return sent.error();
      return {};
    });
    ASSERT_TRUE(moved) << moved.error().message;
  }

  std::shared_ptr<Desktop> desktop;
};

TEST_F(GnomeCursorTest, ANotEmbeddedCursorIsFollowedFromTheStream) {
  capture(false);
  for (DisplayPoint point : {DisplayPoint{812, 433}, DisplayPoint{17, 1070}}) {
    moveBehindTheHostsBack(point);
    EXPECT_TRUE(loop.runUntil([&] { return displays->cursorPosition() == point; }, 5.0))
        << point.x << "," << point.y;
  }
}

// Cursor updates come in buffers of their own, among the pictures; the last picture counts.
TEST_F(GnomeCursorTest, APictureArrivesAmidCursorUpdates) {
  capture(false);
  window->write("200 40 40\n");
  for (int x = 100; x < 400; x += 30) moveBehindTheHostsBack({double(x), 300});
  EXPECT_TRUE(waitForColour(200, 40, 40)) << describeLast();
  EXPECT_TRUE(log.failures.empty());
}

// Before any stream or input has placed it, the pointer is guessed at the main display's centre;
// an embedded cursor is in the pictures only.
TEST_F(GnomeCursorTest, APointerNotSeenYetIsAtTheMainDisplaysCentre) {
  EXPECT_EQ(displays->cursorPosition(), (DisplayPoint{960, 540}));
  capture(true);
  moveBehindTheHostsBack({812, 433});
  settle(1.0);
  EXPECT_EQ(displays->cursorPosition(), (DisplayPoint{960, 540}));
}

}  // namespace
}  // namespace pavo
