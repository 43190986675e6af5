// The controller's input path down to the real XTest backend, witnessed by xdotool.
#include <gtest/gtest.h>

#include "host/host_fixture.h"
#include "input/x11/xtest_events.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::ChildProcess;

class HostInputX11Test : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(x_.running()) << x_.problem();
    auto opened = XTestEvents::open();
    ASSERT_TRUE(opened) << opened.error().message;
    xtest_ = std::move(*opened);
    eventSink = xtest_.get();
    // The fake display has the Xvfb screen's size, so points map onto real pixels.
    displays.screens[testing::FakeDisplayServer::mainID].bounds = {0, 0, 1280, 800};
  }

  std::string pointerLocation() {
    ChildProcess xdotool({"xdotool", "getmouselocation"});
    xdotool.wait(5);
    return xdotool.output();
  }

  testing::XServer x_{1280, 800};
  std::unique_ptr<XTestEvents> xtest_;
};

TEST_F(HostInputX11Test, ViewerPointMovesTheRealPointer) {
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  viewer.send(Control{Control::Point{1, 1, false}});
  std::string location;
  EXPECT_TRUE(settle([&] {
    location = pointerLocation();
    return location.starts_with("x:1279 y:799 ");  // the last pixel
  })) << location;
}

// Input on a display whose server went away ends the session as a failed capture does; the
// host keeps listening and the next session works on a new server at the same display.
TEST_F(HostInputX11Test, ALostDisplayEndsTheSessionAndTheNextOneWorks) {
  auto& first = openSession();
  ASSERT_TRUE(host->connected());
  x_.stop();
  first.send(Control{Control::Point{0.5, 0.5, false}});
  ASSERT_TRUE(settle([&] { return first.closed(); }));
  const std::string lost = "The X server connection was lost.";
  EXPECT_EQ(first.last<Control::End>().reason, lost);
  EXPECT_EQ(host->notice(), lost);
  EXPECT_FALSE(host->connected());
  EXPECT_TRUE(host->listening());

  ASSERT_TRUE(x_.restart()) << x_.problem();
  auto& second = connect(testing::phoneAddress, testing::keyOf(1));
  second.send(Control{Control::Open{}});
  ASSERT_TRUE(settle([&] { return host->connected(); }));
  second.send(Control{Control::Point{1, 1, false}});
  std::string location;
  EXPECT_TRUE(settle([&] {
    location = pointerLocation();
    return location.starts_with("x:1279 y:799 ");
  })) << location;
}

}  // namespace
}  // namespace pavo
