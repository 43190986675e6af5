#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e/support/host_process.h"
#include "e2e/support/paired_device.h"
#include "e2e/support/test_viewer.h"
#include "gnome/support/gnome_session.h"
#include "runtime/asio_main_loop.h"
#include "selftest/linux/test_decoders.h"
#include "support/child_process.h"
#include "transport/transport_context.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;

// A second mutter on the session's Wayland display name and bus, as after a restart of the
// compositor, with a monitor of another size so stale displays would show. The destructor
// ends it by its PID.
std::unique_ptr<testing::ChildProcess> restartCompositor() {
  std::string display = std::getenv("WAYLAND_DISPLAY");
  auto mutter = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11",
                               "--wayland-display=" + display, "--virtual-monitor", "1280x720"});
  return mutter;
}

// Whether Mutter's screen cast name is held (or, with `wanted` false, free) within `seconds`,
// seen from outside the host.
bool screenCastOnBus(bool wanted, double seconds) {
  for (int i = 0; i < int(seconds * 20); ++i) {
    testing::ChildProcess busctl({"busctl", "--user", "status", "org.gnome.Mutter.ScreenCast"});
    bool present = busctl.wait(5.0) == std::optional<int>(0);
    if (present == wanted) return true;
    usleep(50'000);
  }
  return false;
}

ViewerPreferences automaticH264() {
  return ViewerPreferences{
      VideoQuality::automatic, StreamCodec::h264, false, true, std::nullopt, std::nullopt};
}

class CompositorRestart : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(config); }

  std::shared_ptr<testing::TestViewer> openSession() {
    auto viewer = testing::TestViewer::create(loop, transport, key, testing::viewerAddress,
                                              libavSampleDecoders());
    viewer->connect(Control{Control::Open{automaticH264()}});
    return viewer;
  }

  testing::GnomeSession session{false};
  fs::path config = fs::path(::testing::TempDir()) / ("pavo-restart-" + std::to_string(getpid()));
  Bytes key = testing::keyOf(21);
  AsioMainLoop loop;
  // After the loop, so its thread has stopped before the loop it posts to is gone.
  TransportContext transport;
};

// Mutter killed mid-session ends the session with the compositor's text; a new Mutter on the
// same display name is found again, its displays read afresh, and the next session captures
// its screen.
TEST_F(CompositorRestart, TheHostRecoversWhenANewCompositorStarts) {
  ASSERT_TRUE(session.running()) << session.problem();
  ASSERT_TRUE(testing::pairDevice(testing::viewerAddress, key));
  testing::HostProcess host({"--headless"}, config);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(testing::hostAccepts(20.0)) << host.output() << host.errors();

  auto first = openSession();
  const testing::ViewerLog& before = first->log();
  ASSERT_TRUE(runUntil(
      loop, [&] { return before.picture.has_value(); }, 30.0))
      << host.output() << host.errors();
  ASSERT_TRUE(*before.picture) << before.picture->error().message;

  session.killCompositor();
  ASSERT_TRUE(runUntil(
      loop, [&] { return before.closed.has_value(); }, 15.0))
      << host.errors();
  EXPECT_EQ(before.endReason.value_or("no end"), "The GNOME compositor connection was lost.");

  ASSERT_TRUE(screenCastOnBus(false, 10.0));
  // Meanwhile a viewer is refused at once, as without screen access on X11.
  auto between = openSession();
  ASSERT_TRUE(runUntil(
      loop, [&] { return between->log().closed.has_value(); }, 15.0))
      << host.errors();
  EXPECT_EQ(between->log().videos, 0);
  EXPECT_EQ(between->log().endReason.value_or("no end"),
            "Allow Screen Recording on the Mac and reopen Pavo Host.");
  auto mutter = restartCompositor();
  ASSERT_TRUE(screenCastOnBus(true, 20.0)) << mutter->output();

  auto second = openSession();
  const testing::ViewerLog& after = second->log();
  ASSERT_TRUE(runUntil(
      loop, [&] { return after.picture.has_value() || after.closed; }, 30.0))
      << host.output() << host.errors();
  ASSERT_TRUE(after.picture) << "closed: " << after.closed.value_or("") << " end "
                             << after.endReason.value_or("") << host.errors();
  ASSERT_TRUE(*after.picture) << after.picture->error().message;
  ASSERT_TRUE(after.negotiate);
  EXPECT_EQ(after.negotiate->logicalWidth, 1280);
  EXPECT_EQ(after.negotiate->logicalHeight, 720);
  EXPECT_FALSE(after.closed) << *after.closed;
  second->close();

  host.terminate();
  EXPECT_EQ(host.wait(10.0), 0) << host.errors();
}

}  // namespace
}  // namespace pavo
