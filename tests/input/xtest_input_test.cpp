/*
 * Sends Control messages into a MacInput that posts through a real XTestEvents connection, then
 * checks what the X server did with them. The results are read from outside the tested connection:
 * xdotool reports the pointer, XEventRecorder the delivered events and zenity the typed text.
 * Display geometry, secure field and clock are fakes, so the screen is 1280 by 800 for the mapping
 * and MacInput's time moves when a test advances loop_. The last two tests leave MacInput aside
 * and question XTestEvents and XTestTrust directly.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "input/fake_secure_field.h"
#include "input/mac_input.h"
#include "input/x11/xtest_events.h"
#include "input/x11/xtest_trust.h"
#include "input/x_event_recorder.h"
#include "input/x_witnesses.h"
#include "input/xsettings_bytes.h"
#include "support/child_process.h"
#include "support/fake_display_server.h"
#include "support/virtual_main_loop.h"
#include "support/xtest_events_test.h"

namespace pavo {
namespace {

using testing::ChildProcess;
using testing::pointerByXdotool;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class XTestInput : public testing::XTestEventsTest {
 protected:
  // A fatal failure in the base SetUp returns from that function alone, so it has to be tested
  // here before *events_ is dereferenced.
  void SetUp() override {
    XTestEventsTest::SetUp();
    if (HasFatalFailure()) return;
    input_ = std::make_unique<MacInput>(testing::FakeDisplayServer::mainID,
                                        MacInputServices{displays_, *events_, field_, loop_});
  }

  void point(double x, double y, bool drag = false) {
    input_->handle(Control::Point{.x = x, .y = y, .drag = drag});
  }

  testing::FakeDisplayServer displays_{{0, 0, 1280, 800}};
  testing::FakeSecureField field_;
  testing::VirtualMainLoop loop_;
  // Declared after the fakes it is built on, so it is destroyed before them.
  std::unique_ptr<MacInput> input_;
};

TEST_F(XTestInput, PointLandsOnTheDisplaysPixelsAndIgnoresBadValues) {
  point(1, 1);
  EXPECT_EQ(pointerByXdotool(), (DisplayPoint{1279, 799}));
  // Each pair spoils one coordinate and keeps the other valid, so a check that looked at one axis
  // would be caught. A refused point must leave the pointer where it was, not clamp it.
  for (auto [x, y] : {std::pair{1.0000001, 0.5}, {0.5, -0.25}, {nan, 0.5}, {0.5, nan}}) {
    point(x, y);
  }
  EXPECT_EQ(pointerByXdotool(), (DisplayPoint{1279, 799}));
  point(0, 0);
  EXPECT_EQ(pointerByXdotool(), (DisplayPoint{0, 0}));
  point(0.5, 0.5);
  EXPECT_EQ(pointerByXdotool(), (DisplayPoint{639, 399}));
}

TEST_F(XTestInput, MoveStopsAtTheScreenEdges) {
  // The cases form a chain, each starting where the one before ended: from 1279,799 the last step
  // of -279,-299 gives 1000,500. Reordering them changes the expected values.
  struct Case {
    double dx, dy;
    DisplayPoint expected;
  } cases[] = {
      {-100000, -100000, {0, 0}}, {30, 40, {30, 40}},        {1e9, 0, {1279, 40}},
      {0, 1e9, {1279, 799}},      {-279, -299, {1000, 500}},
  };
  for (const Case& c : cases) {
    loop_.advance(1);  // from the pointer's real position
    input_->handle(Control::Move{.dx = c.dx, .dy = c.dy, .drag = false});
    EXPECT_EQ(pointerByXdotool(), c.expected) << c.dx << "," << c.dy;
  }
}

TEST_F(XTestInput, ButtonActsWhereTheLastPostWentEvenIfThePointerMovedSince) {
  testing::XEventRecorder recorder(1280, 800);
  point(0.25, 0.25);
  ChildProcess({"xdotool", "mousemove", "900", "600"}).wait(5);
  ASSERT_EQ(pointerByXdotool(), (DisplayPoint{900, 600}));
  recorder.take();
  input_->handle(Control::Button{.down = true, .right = false});
  input_->handle(Control::Button{.down = false, .right = false});
  EXPECT_EQ(recorder.takeButtonsAndKeys(), (Lines{"press 1 at 319,199", "release 1 at 319,199"}));
  // Once this much loop time has passed since the last post, the remembered position no longer
  // counts and the button acts at the server's pointer, 900,600. The first click, with no time
  // passed, still went to 319,199.
  loop_.advance(0.08);
  ChildProcess({"xdotool", "mousemove", "900", "600"}).wait(5);
  input_->handle(Control::Button{.down = true, .right = true});
  input_->handle(Control::Button{.down = false, .right = true});
  EXPECT_EQ(recorder.takeButtonsAndKeys(), (Lines{"press 3 at 900,600", "release 3 at 900,600"}));
}

TEST_F(XTestInput, ClicksDragsAndWheelsArriveAsXEvents) {
  testing::XEventRecorder recorder(1280, 800);
  input_->handle(Control::Click{.x = 0.5, .y = 0.5, .right = false});
  input_->handle(Control::Click{.x = 1, .y = 1, .right = true});
  EXPECT_EQ(recorder.takeButtonsAndKeys(), (Lines{"press 1 at 639,399", "release 1 at 639,399",
                                                  "press 3 at 1279,799", "release 3 at 1279,799"}));

  // The first drag point moves before it presses, so the drag starts at 0,99 and not at the old
  // position. The point without drag moves with the button still held and then releases it, so the
  // drop happens at the final place.
  point(0, 0.125, true);
  point(0.5, 0.125, true);
  point(0.5, 0.25, false);
  EXPECT_EQ(recorder.take(), (Lines{"motion 0,99", "press 1 at 0,99", "motion 639,99 held 1",
                                    "motion 639,199 held 1", "release 1 at 639,199"}));

  // Every 40 units make one wheel click here: dy 80 gives two of button 4 (up) and dx -40 one of
  // button 7 (right), with the vertical ones first.
  input_->handle(Control::Scroll{.dx = -40, .dy = 80});
  EXPECT_EQ(recorder.takeButtonsAndKeys(),
            (Lines{"press 4 at 639,199", "release 4 at 639,199", "press 4 at 639,199",
                   "release 4 at 639,199", "press 7 at 639,199", "release 7 at 639,199"}));
}

TEST_F(XTestInput, KeysCarryTheirModifiersAndUnknownCodesPostNothing) {
  testing::XEventRecorder recorder(1280, 800);
  recorder.focus();
  // Neither code maps to a key. The first also carries modifiers, which must not be pressed on
  // their own.
  input_->handle(Control::Key{.code = 128, .modifiers = 0x0F});
  input_->handle(Control::Key{.code = 0x3F, .modifiers = 0});
  EXPECT_EQ(recorder.takeButtonsAndKeys(), Lines{});
  input_->handle(Control::Key{.code = 8, .modifiers = 0x0F});  // C
  // Modifiers go down before the key and come up after it in reverse order, so none stays held.
  // The four bits of 0x0F result in three modifier keys.
  EXPECT_EQ(recorder.takeButtonsAndKeys(),
            (Lines{"key press 37", "key press 50", "key press 64", "key press 54", "key release 54",
                   "key release 64", "key release 50", "key release 37"}));
}

// zenity prints the entry's text when Return closes it.
TEST_F(XTestInput, TextAndReturnComeOutOfAnEntryDialog) {
  // Stops GTK in zenity from looking for the accessibility bus.
  setenv("NO_AT_BRIDGE", "1", 1);
  std::string tooLong = "a";
  for (int i = 0; i < 20; ++i) tooLong += "\u0301";  // 21 UTF-16 units: skipped
  // The clef lies outside the basic plane and takes two UTF-16 units. In the second case the
  // oversized cluster alone is lost; the text on both sides of it still arrives.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"héllo wörld 𝄞", "héllo wörld 𝄞\n"},
      {"ke\u0301y" + tooLong + "ß", "ke\u0301yß\n"},
  };
  for (const Case& c : cases) {
    // With exec the shell becomes zenity, so wait() sees zenity's own exit status. Its warnings
    // are discarded to keep them away from the compared text.
    ChildProcess zenity({"sh", "-c", "exec zenity --entry --title=PavoTyping 2>/dev/null"});
    // Both --sync flags wait, first for the window to exist and then for it to have the focus;
    // keys typed earlier would go elsewhere.
    ChildProcess focus(
        {"xdotool", "search", "--sync", "--name", "PavoTyping", "windowfocus", "--sync"});
    ASSERT_EQ(focus.wait(10), 0) << focus.output();
    input_->handle(Control::Text{c.text});
    input_->handle(Control::Key{.code = 36, .modifiers = 0});
    ASSERT_EQ(zenity.wait(10), 0) << zenity.output();
    EXPECT_EQ(zenity.output(), c.expected);
  }
}

TEST_F(XTestInput, TypingLeavesTheKeyboardMappingAsItWas) {
  // Reads the table for the whole keycode range over a connection of its own, so it also works
  // after events_ is gone.
  auto mapping = [] {
    Display* display = XOpenDisplay(nullptr);
    int minimum = 0, maximum = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1,
                                      &perKeycode);
    std::vector<KeySym> syms(map, map + (maximum - minimum + 1) * perKeycode);
    XFree(map);
    XCloseDisplay(display);
    return syms;
  };
  auto before = mapping();
  // More distinct characters than spare keys, so bindings are reused.
  input_->handle(Control::Text{"αβγδεζηθικλμ"});
  EXPECT_NE(mapping(), before);
  // input_ was built on *events_ and so goes first. The old mapping is required only once both are
  // gone.
  input_.reset();
  events_.reset();
  EXPECT_EQ(mapping(), before);
}

TEST_F(XTestInput, DoubleClickIntervalComesFromTheSettingsManager) {
  EXPECT_DOUBLE_EQ(events_->doubleClickInterval(), 0.4);
  Display* manager = XOpenDisplay(nullptr);
  Window window = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  Atom settings = XInternAtom(manager, "_XSETTINGS_SETTINGS", False);
  auto bytes = testing::XsettingsBytes().integer("Net/DoubleClickTime", 250).bytes();
  XChangeProperty(manager, window, settings, settings, 8, PropModeReplace, bytes.data(),
                  static_cast<int>(bytes.size()));
  // Ownership is taken after the property is written, so whoever finds the owner also finds its
  // settings. The XSync makes sure the server has handled both before events_ asks over another
  // connection.
  XSetSelectionOwner(manager, XInternAtom(manager, "_XSETTINGS_S0", False), window, CurrentTime);
  XSync(manager, False);
  EXPECT_DOUBLE_EQ(events_->doubleClickInterval(), 0.25);
  // Closing the connection destroys the window and with it the selection's owner, so the interval
  // falls back from 0.25 to the default 0.4.
  XCloseDisplay(manager);
  EXPECT_DOUBLE_EQ(events_->doubleClickInterval(), 0.4);
}

TEST_F(XTestInput, TrustMeansTheDisplayOffersXTest) {
  EXPECT_TRUE(events_->trusted());
  EXPECT_TRUE(XTestTrust().isTrusted());
  std::string display = x_.display();
  // No server is expected at this display. The variable belongs to the whole process, so it is put
  // back for whatever runs next.
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(XTestTrust().isTrusted());
  EXPECT_FALSE(XTestEvents::open());
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace pavo
