/*
 * Moves the session's pointer through Mutter's own D-Bus interface while a capture runs, then
 * checks that pictures still arrive and that the host reports no cursor position. The motion calls
 * borrow the remote and stream paths of the newest session, so a capture has to be running first.
 */
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "gnome/bus_call.h"
#include "gnome_capture_test.h"

namespace pavo {
namespace {

// The pointer moved by another client of the session's remote-desktop interface, not by the
// host's input.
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

// The pointer moving over the captured monitor does not hold up its pictures.
TEST_F(GnomeCursorTest, APictureArrivesWhileThePointerMoves) {
  capture(false);
  window->write("200 40 40\n");
  // Ten moves, x from 100 to 370, land between the colour change and the wait for it.
  for (int x = 100; x < 400; x += 30) moveBehindTheHostsBack({double(x), 300});
  EXPECT_TRUE(waitForColour(200, 40, 40)) << describeLast();
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(GnomeCursorTest, APointerTheHostDidNotMoveIsNotReported) {
  capture(false);
  moveBehindTheHostsBack({812, 433});
  settle(1.0);
  EXPECT_EQ(displays->cursorPosition(), std::nullopt);
}

}  // namespace
}  // namespace pavo
