/*
 * Runs the host as a separate process inside a headless GNOME session and checks what a viewer
 * meets in the first moments after it opens. The fixture brings up the desktop, pairs a key,
 * starts the host and waits until it accepts, in that order. Each round of a test then opens a
 * viewer, waits for its first picture, looks at the clipboard or the logged controls and cursors,
 * and closes the viewer before the next round. The viewer's side advances on the fixture's loop,
 * while the host, the paste tool and the other D-Bus client do their work outside it.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

ViewerPreferences localCursor() {
  return ViewerPreferences{
      VideoQuality::automatic, StreamCodec::h264, true, true, std::nullopt, std::nullopt};
}

// Another client of Mutter's remote-desktop interface, on a connection of its own: what moves
// the pointer here is not the host's input.
class OtherClient {
 public:
  // A failed step returns early and leaves `started_` false, so a test must check started() before
  // it moves the pointer.
  OtherClient() {
    if (sd_bus_open_user(&bus_) < 0) return;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop",
                           "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr, &reply, "") < 0 ||
        sd_bus_message_read(reply, "o", &path) < 0) {
      // When the call itself failed, `reply` is still null, which sd-bus accepts here.
      sd_bus_message_unref(reply);
      return;
    }
    // `path` points into the reply's own memory, so it is copied before the reply is released.
    path_ = path;
    sd_bus_message_unref(reply);
    started_ = call("Start", [](sd_bus_message*) { return 0; });
  }
  ~OtherClient() { sd_bus_flush_close_unref(bus_); }

  bool started() const { return started_; }
  bool moveBy(double dx, double dy) {
    return call("NotifyPointerMotionRelative",
                [&](sd_bus_message* m) { return sd_bus_message_append(m, "dd", dx, dy); });
  }

 private:
  // Builds one call on the session object, lets `append` add the arguments, and blocks for up to 2
  // s (2,000,000 µs) for the answer. An error reply counts as failure just as a timeout does. The
  // test's loop does not run meanwhile.
  template <typename Append>
  bool call(const char* method, Append append) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus_, &message, "org.gnome.Mutter.RemoteDesktop",
                                       path_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                       method) < 0) {
      return false;
    }
    bool sent =
        append(message) >= 0 && sd_bus_call(bus_, message, 2'000'000, nullptr, nullptr) >= 0;
    sd_bus_message_unref(message);
    return sent;
  }

  sd_bus* bus_ = nullptr;
  std::string path_;
  bool started_ = false;
};

class GnomeSessionStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.running()) << session.problem();
    ASSERT_TRUE(testing::pairDevice(testing::viewerAddress, key));
    host = std::make_unique<testing::HostProcess>(std::vector<std::string>{"--headless"}, config);
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(testing::hostAccepts(20.0)) << host->output() << host->errors();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the host may not have been made
    // yet.
    if (host) {
      host->terminate();
      EXPECT_EQ(host->wait(10.0), 0) << host->errors();
    }
    fs::remove_all(config);
  }

  // A session whose first picture came; `then` follows `open` at once.
  std::shared_ptr<testing::TestViewer> openSession(std::vector<Control> then = {}) {
    auto viewer = testing::TestViewer::create(loop, transport, key, testing::viewerAddress,
                                              libavSampleDecoders());
    viewer->connect(Control{Control::Open{localCursor()}}, std::move(then));
    // A closed viewer ends the wait early instead of using up the 30 s. The failure is not fatal
    // here because the method must return a viewer, so the tests assert on the picture themselves.
    EXPECT_TRUE(runUntil(
        loop, [&] { return viewer->log().picture.has_value() || viewer->log().closed; }, 30.0))
        << host->errors();
    return viewer;
  }

  // The host has ended the session of a viewer that went, so the next one is taken.
  void closeSession(testing::TestViewer& viewer) {
    viewer.close();
    usleep(300'000);
  }

  // Declared first, so the environment already points at the new desktop when the other members
  // are built, and the desktop outlives them. `false` keeps this process's bus, where the
  // sandbox's keyring is.
  testing::GnomeSession session{false};
  fs::path config = fs::path(::testing::TempDir()) / ("pavo-start-" + std::to_string(getpid()));
  Bytes key = testing::keyOf(23);
  std::unique_ptr<testing::HostProcess> host;
  AsioMainLoop loop;
  TransportContext transport;
};

// What the viewer writes to the clipboard as soon as the session opens reaches a Wayland
// client's paste, although Mutter's seat has no keyboard before the capture's session runs.
TEST_F(GnomeSessionStart, AClipboardWriteRightAfterOpenIsPasted) {
  int pasted = 0;
  for (int i = 0; i < 20; ++i) {
    // The number makes each round's text different, so a paste left from the round before cannot
    // pass for this one.
    const std::string text = "from the viewer " + std::to_string(i);
    auto viewer = openSession({Control{Control::SetClipboard{text}}});
    ASSERT_TRUE(viewer->log().picture) << i;
    std::string seen;
    // The write and the paste race, so the paste is tried up to 20 times, 100 ms apart, and stops
    // at the first match.
    for (int attempt = 0; attempt < 20 && seen != text; ++attempt) {
      testing::ChildProcess paste({"wl-paste", "--no-newline"});
      paste.wait(5.0);
      seen = paste.output();
      if (seen != text) usleep(100'000);
    }
    if (seen == text) ++pasted;
    EXPECT_EQ(seen, text) << i;
    closeSession(*viewer);
  }
  RecordProperty("Pasted", std::to_string(pasted) + "/20");
  EXPECT_EQ(pasted, 20);
}

// Every session gets a `cursor` right after `monitors`, and then where the pointer goes when
// another client moves it.
TEST_F(GnomeSessionStart, TheCursorComesFirstAndFollowsAPointerTheViewerDidNotMove) {
  OtherClient other;
  ASSERT_TRUE(other.started());
  std::vector<double> delays;
  for (int i = 0; i < 3; ++i) {
    auto viewer = openSession();
    const testing::ViewerLog& log = viewer->log();
    ASSERT_TRUE(log.picture) << i;
    auto monitors = std::find(log.controls.begin(), log.controls.end(), "monitors");
    // Both checks come before the dereference: `monitors` must be there and must not be the last
    // control.
    ASSERT_NE(monitors, log.controls.end());
    ASSERT_NE(monitors + 1, log.controls.end());
    EXPECT_EQ(*(monitors + 1), "cursor") << i;
    // Into the top left corner, then to a quarter of the screen's width and height.
    ASSERT_TRUE(other.moveBy(-5000, -5000));
    ASSERT_TRUE(runUntil(
        loop,
        [&] {
          return !log.cursors.empty() && log.cursors.back().second == (Control::Cursor{0, 0});
        },
        5.0))
        << i;
    // Taken once the corner has been reported, so `cursors[before]` is the first report after the
    // next move.
    std::size_t before = log.cursors.size();
    double movedAt = loop.uptime();
    // On the 1920x1080 monitor, 480/1920 and 270/1080 are both 0.25. That holds only because the
    // pointer starts from the corner.
    ASSERT_TRUE(other.moveBy(480, 270));
    ASSERT_TRUE(runUntil(
        loop, [&] { return log.cursors.size() > before; }, 5.0))
        << i;
    delays.push_back((log.cursors[before].first - movedAt) * 1000);
    // The first report may show a point on the way, so the last one is awaited.
    EXPECT_TRUE(runUntil(
        loop,
        [&] {
          return log.cursors.back().second == (Control::Cursor{0.25, 0.25});
        },
        5.0))
        << log.cursors.back().second.x << "," << log.cursors.back().second.y;
    closeSession(*viewer);
  }
  // The delays are recorded for reading; the test's only bound on them is the 5 s wait.
  std::string figures;
  for (double delay : delays) figures += std::to_string(int(delay)) + " ms ";
  RecordProperty("CursorDelays", figures);
  std::cerr << "cursor after the other client's move: " << figures << "\n";
}

}  // namespace
}  // namespace pavo
