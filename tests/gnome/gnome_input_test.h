#pragma once

#include <memory>

#include "gnome_capture_test.h"
#include "input/gnome/mutter_clipboard.h"
#include "input/gnome/mutter_events.h"

namespace pavo::testing {

// Input and the clipboard through a running capture's session of the private GNOME session.
class GnomeInputTest : public GnomeCaptureTest {
 protected:
  void SetUp() override {
    GnomeCaptureTest::SetUp();
    if (!bus) return;
    clipboard = std::make_unique<MutterClipboard>(*bus, sessions);
    events = std::make_unique<MutterEvents>(*bus, sessions, *clipboard, *displays);
  }
  void TearDown() override {
    events.reset();
    clipboard.reset();
    desktop.reset();
    GnomeCaptureTest::TearDown();
  }

  // A running capture of the monitor: Mutter takes input only through its session.
  void capture() {
    desktop = build(StreamScale::low);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(startAndWait(*desktop));
    // Mutter adds the session's virtual devices a moment after their first use, which the
    // session's start makes; a viewer's first input comes later than this anyway.
    settle(0.5);
  }
  // Until the screen has changed and then stayed still for a moment: a new window is up. Its
  // keyboard focus may come later than its picture on a busy machine, so a moment more.
  bool settledAfterChange() {
    int before = log.videoCount();
    if (!loop.runUntil([&] { return log.videoCount() > before; }, 10.0)) return false;
    for (int seen = -1; seen != log.videoCount();) {
      seen = log.videoCount();
      settle(0.4);
    }
    settle(0.5);
    return true;
  }

  std::unique_ptr<MutterClipboard> clipboard;
  std::unique_ptr<MutterEvents> events;
  std::shared_ptr<Desktop> desktop;
};

}  // namespace pavo::testing
