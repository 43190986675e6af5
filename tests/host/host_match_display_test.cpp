// Match Display from a viewer's `viewport` down to the dummy Xorg's modes, with real capture
// and encoding, xrandr as the witness.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>

#include "displays/match_display.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_modes.h"
#include "host/host_fixture.h"
#include "support/moving_picture.h"
#include "support/x_server.h"
#include "video/desktop.h"
#include "video/x11/x11_desktop.h"

namespace pavo {
namespace {

using testing::ChildProcess;
using testing::LinkViewer;

// "1512x982" while DUMMY0 is lit.
std::string mainMode() {
  // xrandr is a separate client, so it reports the mode the X server really has and not what the
  // objects under test believe.
  ChildProcess xrandr({"xrandr"});
  xrandr.wait(10.0);
  std::smatch found;
  // The escaped plus is the start of the output's position: "DUMMY0 connected primary
  // 1512x982+0+0" yields "1512x982". If DUMMY0 is dark or not primary nothing matches, and the
  // empty string equals no size a caller waits for.
  std::regex line("DUMMY0 connected primary ([0-9]+x[0-9]+)\\+");
  return std::regex_search(xrandr.output(), found, line) ? found[1].str() : "";
}

class HostMatchDisplayTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (!testing::XServer::dummyAvailable()) {
      PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
    }
    x_ = std::make_unique<testing::XServer>(testing::DummyXorg{});
    ASSERT_TRUE(x_->running()) << x_->problem();
    auto opened = RandrDisplayServer::open();
    ASSERT_TRUE(opened) << opened.error().message;
    randr_ = std::move(*opened);
    // The fixture gets raw pointers here and in the next line, while this class keeps ownership.
    // They are set before openSession() so that the host is built on the real RandR server.
    displayServer = randr_.get();
    displaySizing = &matching_;
    monitors.current = randr_->mainDisplay();
    // Replaces the fixture's recorded desktops with a capturing one. The lambda runs later, when a
    // session needs a desktop, and reads randr_ through `this` at that moment.
    desktopFactory = [this](const DesktopSettings& settings, PacketOutput output,
                            FailureCallback failure) {
      return makeX11Desktop(loop, *randr_, settings, std::move(output), std::move(failure));
    };
    ASSERT_TRUE(defaults.setAllowResize(true));
    picture_ = std::make_unique<testing::MovingPicture>();
    ASSERT_TRUE(picture_->connected());
  }

  // Runs the loop with the picture moving and every frame acknowledged until `done`.
  bool pump(LinkViewer& viewer, const std::function<bool()>& done) {
    // The picture moves at most once per 16 ms of real time, about 60 steps a second, however
    // often settle() polls. A still picture might give the capture nothing new to send.
    auto lastStep = std::chrono::steady_clock::now();
    return settle(
        [&] {
          if (std::chrono::steady_clock::now() - lastStep > std::chrono::milliseconds(16)) {
            picture_->step();
            lastStep = std::chrono::steady_clock::now();
          }
          // acked_ is a member, so a later pump() goes on where the last one stopped and no packet
          // is acknowledged twice. Control packets only move the index on.
          for (; acked_ < viewer.packets.size(); ++acked_) {
            if (viewer.packets[acked_].kind == Kind::video) viewer.link->send(Kind::videoAck, {});
          }
          return done();
        },
        20.0);
  }

  // Whether a video frame followed a `negotiate` for a screen `width` points wide.
  static bool framedAt(const LinkViewer& viewer, std::int64_t width) {
    // Scans the whole history, and each negotiate sets the flag anew. With negotiate 1920, video,
    // negotiate 1512, video, a query for 1512 passes over the first frame and accepts the second;
    // a query for 1920 stays true even after the switch.
    bool negotiated = false;
    for (const auto& packet : viewer.packets) {
      if (packet.kind == Kind::video && negotiated) return true;
      if (packet.kind != Kind::control) continue;
      auto control = decodeControl(packet.data);
      if (control && control->is<Control::Negotiate>()) {
        negotiated = control->get<Control::Negotiate>()->logicalWidth == width;
      }
    }
    return false;
  }

  // Asks for a viewport and waits, with the clock's screen-size watch let run, for a frame
  // of the screen it gives; the real time that took.
  std::optional<double> resizeTo(LinkViewer& viewer, std::int64_t width, std::int64_t height,
                                 std::int64_t screenWidth) {
    auto asked = std::chrono::steady_clock::now();
    viewer.send(Control{Control::Viewport{width, height, true}});
    bool advanced = false;
    bool framed = pump(viewer, [&] {
      // The clock moves once, and only after xrandr shows the new mode; moved earlier, the
      // screen-size watch would still find the old size. The "x" after the number keeps 1512 from
      // matching a longer width that begins with the same digits.
      if (!advanced && mainMode().starts_with(std::to_string(screenWidth) + "x")) {
        loop.advance(0.5);
        advanced = true;
      }
      return advanced && framedAt(viewer, screenWidth);
    });
    // An empty result means that pump() ran into its 20-second limit, either before the mode
    // changed or before a frame of the new size arrived.
    if (!framed) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  }

  // Members are destroyed in reverse order, so the server declared first outlives the RandR
  // connection and the moving picture that talk to it.
  std::unique_ptr<testing::XServer> x_;
  std::unique_ptr<RandrDisplayServer> randr_;
  RandrDisplayModes modes_;
  // Built from modes_, which therefore has to be declared above it.
  MatchDisplay matching_{modes_};
  std::unique_ptr<testing::MovingPicture> picture_;
  std::size_t acked_ = 0;
};

TEST_F(HostMatchDisplayTest, AViewportSwitchesTheModeAndTheVideoFollowsUntilAdjustIsOff) {
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  // Waits for video at the starting width first, so that a frame at the new width can only come
  // from the switch.
  ASSERT_TRUE(pump(viewer, [&] { return framedAt(viewer, 1920); }));

  auto took = resizeTo(viewer, 1180, 820, 1512);
  ASSERT_TRUE(took) << "no frame at 1512 × 982";
  std::cout << "viewport to the first frame at the new size: " << *took * 1000 << " ms\n";
  EXPECT_EQ(viewer.last<Control::Negotiate>().logicalHeight, 982);
  EXPECT_TRUE(viewer.all<Control::Issue>().empty());

  // The size is the same as before and only the last field differs, so it is turning the
  // adjustment off that brings back 1920x1080, not a new viewport.
  viewer.send(Control{Control::Viewport{1180, 820, false}});
  EXPECT_TRUE(pump(viewer, [&] { return mainMode() == "1920x1080"; }));
  EXPECT_TRUE(host->connected());
}

TEST_F(HostMatchDisplayTest, TheEndOfTheSessionPutsTheModeBack) {
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  ASSERT_TRUE(pump(viewer, [&] { return framedAt(viewer, 1920); }));
  ASSERT_TRUE(resizeTo(viewer, 390, 844, 1024));
  viewer.send(Control{Control::Disconnect{}});
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  // Read once without polling: the old mode must already be back when the host stops reporting a
  // session.
  EXPECT_EQ(mainMode(), "1920x1080");
  loop.advance(1.0);
}

}  // namespace
}  // namespace pavo
