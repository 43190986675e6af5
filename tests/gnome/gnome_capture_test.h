#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "displays/gnome/mutter_displays.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"
#include "gnome/remote_sessions.h"
#include "gnome/support/gnome_session.h"
#include "support/child_process.h"
#include "support/virtual_main_loop.h"
#include "video/gnome/gnome_desktop.h"
#include "video_linux/video_test_support.h"

namespace pavo::testing {

// A private GNOME session with the host's bus connection, PipeWire context and displays, and
// capture runs of its one monitor whose packets land in `log`.
class GnomeCaptureTest : public ::testing::Test {
 protected:
  // A fatal assertion here ends SetUp early and leaves the later pointers null, so a derived SetUp
  // has to check before it uses them.
  void SetUp() override {
    ASSERT_TRUE(session.running()) << session.problem();
    auto openedBus = GnomeBus::open(loop);
    ASSERT_TRUE(openedBus) << openedBus.error().message;
    bus = std::move(*openedBus);
    auto openedPipeWire = PipeWireContext::open();
    ASSERT_TRUE(openedPipeWire) << openedPipeWire.error().message;
    pipewire = std::move(*openedPipeWire);
    auto openedDisplays = MutterDisplayServer::open(*bus);
    ASSERT_TRUE(openedDisplays) << openedDisplays.error().message;
    displays = std::move(*openedDisplays);
    screen = displays->mainDisplay();
  }

  // The log is declared after the desktops and would be destroyed before them, so they are dropped
  // here while it still exists. A derived fixture holding its own pointer to a desktop must reset
  // it first, or the desktop outlives this clear.
  void TearDown() override {
    desktops.clear();
    window.reset();
  }

  // A full-screen Wayland window of one colour, once it has painted.
  void showColour(int red, int green, int blue) {
    window = std::make_unique<ChildProcess>(std::vector<std::string>{
        PAVO_SOLID_WINDOW, std::to_string(red), std::to_string(green), std::to_string(blue)});
    ASSERT_TRUE(window->waitForOutput("shown", 10.0)) << window->output();
  }

  // Null after a failed build, which callers check. ASSERT cannot be used in a function that
  // returns a value. The copy kept in the list means that dropping the returned pointer does not
  // end the capture.
  std::shared_ptr<Desktop> build(StreamScale scale, bool cursor = false) {
    DesktopSettings settings{screen, scale, StreamCodec::h264, cursor, false};
    auto desktop = makeGnomeDesktop({loop, *bus, *pipewire, *displays, sessions}, settings,
                                    log.output(), log.failure());
    EXPECT_TRUE(desktop) << desktop.error().message;
    if (!desktop) return nullptr;
    desktops.push_back(*desktop);
    return *desktop;
  }

  Result<void> startAndWait(Desktop& desktop) {
    std::optional<Result<void>> outcome;
    desktop.start(screen, [&](Result<void> result) { outcome = result; });
    if (!loop.runUntil([&] { return outcome.has_value(); }, 10.0)) {
      return PavoError{"start did not complete"};
    }
    return *outcome;
  }

  // Frames until the centre of the newest one shows the colour; a lost picture is asked for again
  // on the loop's timers.
  bool waitForColour(int red, int green, int blue) {
    auto wanted = videoRangeYCbCr(red, green, blue);
    int checked = 0;
    return runInRealTime(
        [&] {
          if (log.videoCount() == checked) return false;
          checked = log.videoCount();
          auto pictures = decodeAll(log.packets);
          if (!pictures || pictures->empty()) return false;
          const auto& picture = pictures->back();
          auto centre = picture.sample(picture.width / 2, picture.height / 2);
          for (std::size_t i = 0; i < 3; ++i) {
            if (std::abs(centre[i] - wanted[i]) > 4) return false;
          }
          return true;
        },
        15.0);
  }

  // Takes in posted work until `done()`, the loop's timers keeping pace with real time as
  // Mutter's pictures do.
  bool runInRealTime(const std::function<bool()>& done, double seconds) {
    auto last = std::chrono::steady_clock::now();
    return loop.runUntil(
        [&] {
          auto now = std::chrono::steady_clock::now();
          loop.advance(std::chrono::duration<double>(now - last).count());
          last = now;
          return done();
        },
        seconds);
  }

  std::string describeLast() {
    auto pictures = decodeAll(log.packets);
    if (!pictures || pictures->empty()) return "none";
    auto c = pictures->back().sample(pictures->back().width / 2, pictures->back().height / 2);
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           " size " + std::to_string(pictures->back().width);
  }

  // Real time with the loop taking in work, for packets that should not come.
  void settle(double seconds) {
    loop.runUntil([] { return false; }, seconds);
  }

  GnomeSession session;
  VirtualMainLoop loop;
  std::unique_ptr<GnomeBus> bus;
  std::unique_ptr<PipeWireContext> pipewire;
  std::unique_ptr<MutterDisplayServer> displays;
  RemoteSessions sessions;
  std::vector<std::shared_ptr<Desktop>> desktops;
  std::unique_ptr<ChildProcess> window;
  DisplayID screen = 0;
  PacketLog log;
};

}  // namespace pavo::testing
