/*
 * Checks how the host treats each message of an open session: which ones it carries out, refuses,
 * answers or ends the session for. The tests share one pattern: note how many controls the viewer
 * has, send a message with exchange(), which returns once the host has handled it, then read what
 * arrived since and what the fakes recorded. The fakes for input, sizing, monitors, pasteboard and
 * desktops keep their records between steps, so tests clear them or compare counts. Tables of
 * cases either reset the host for each case or put back the settings a case may have changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/host_dispatch_fixture.h"
#include "video/video_encoder.h"

namespace pavo {
namespace {

using testing::HostDispatchTest;
using testing::voiceApp;

// Compared word for word with the text the host sends, both as an issue and as a plain error.
const std::string clipboardUnavailable = "The Mac clipboard must contain up to 4 KB of text.";

// Messages a view-only viewer, or any viewer during a display switch, must not get through.
std::vector<Control> restrictedMessages() {
  // Between them these would post input, resize, switch displays, touch the clipboard, fill a
  // field or start forwarding, which are the effects the callers look for.
  return {Control{Control::Click{0.5, 0.5, false}},
          Control{Control::Point{0.2, 0.2, true}},
          Control{Control::Key{0, 0}},
          Control{Control::Text{"hello"}},
          Control{Control::Scroll{0, 30}},
          Control{Control::SecureField{"hunter2"}},
          Control{Control::SetClipboard{"copied"}},
          Control{Control::RequestClipboard{}},
          Control{Control::Sky{true}},
          Control{Control::ToggleWindow{}},
          Control{Control::Viewport{800, 600, true}},
          Control{Control::SelectDisplay{DisplayTarget::main(), 0, 0}}};
}

TEST_F(HostDispatchTest, ViewOnlyViewerCanOnlyWatch) {
  host.reset();
  // With the voice app running, its absence cannot be the reason why `sky` true starts nothing.
  applications.running = {voiceApp};
  ViewerPreferences preferences;
  preferences.viewOnly = true;
  auto& viewer = open(preferences);
  ASSERT_TRUE(host->connected());
  // Resizing is allowed so that the refused `viewport` can be put down to view-only alone; with
  // the setting off it would do nothing anyway.
  host->setAllowResize(true);
  barrier(viewer);  // past the displayOptions the setting sends
  sizing.calls.clear();
  pasteboard.text = "mac";
  for (const auto& message : restrictedMessages()) {
    SCOPED_TRACE(std::string(caseName(message)));
    auto mark = viewer.controls.size();
    exchange(viewer, message);
    EXPECT_TRUE(since(viewer, mark).empty());
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(sizing.calls.empty());
    EXPECT_TRUE(monitors.selects.empty());
    EXPECT_EQ(pasteboard.text, "mac");
    EXPECT_FALSE(secureField.filled);
    EXPECT_FALSE(host->forwarding());
  }

  // Quality is not restricted: a viewer that only watches may still choose its bitrate.
  exchange(viewer, Control{Control::Quality{VideoQuality::saver}});
  EXPECT_EQ(desktops.last().fakeEncoder.bitrates.back(), presetBitrate(VideoQuality::saver));

  // `observe` false lifts the restriction within the same session, and the click that was refused
  // above now posts events.
  exchange(viewer, Control{Control::Observe{false}});
  exchange(viewer, Control{Control::Click{0.5, 0.5, false}});
  EXPECT_FALSE(events.take().empty());
}

TEST_F(HostDispatchTest, DuringASwitchOnlyAVirtualChoiceGetsThrough) {
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  auto& viewer = open(preferences);
  ASSERT_TRUE(host->connected());
  // Nothing in this test completes the select, so the switch stays in progress through all that
  // follows.
  exchange(viewer, Control{Control::SelectDisplay{DisplayTarget::main(), 0, 0}});
  ASSERT_EQ(monitors.selects.size(), 1u);
  events.take();

  for (const auto& message : restrictedMessages()) {
    SCOPED_TRACE(std::string(caseName(message)));
    auto mark = viewer.controls.size();
    exchange(viewer, message);
    EXPECT_TRUE(since(viewer, mark).empty());
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(monitors.selects.size(), 1u);
    EXPECT_FALSE(host->forwarding());
  }

  // The exception for a virtual choice still needs accessibility: the count stays at 1 until
  // `trusted` is back.
  flags.trusted = false;
  exchange(viewer, Control{Control::SelectDisplay{DisplayTarget::extended(), 951, 669}});
  EXPECT_EQ(monitors.selects.size(), 1u);
  flags.trusted = true;

  exchange(viewer, Control{Control::SelectDisplay{DisplayTarget::extended(), 951, 669}});
  // The same message now starts a second select and cancels the first, so two switches are never
  // left running together.
  ASSERT_EQ(monitors.selects.size(), 2u);
  EXPECT_TRUE(monitors.selects[0]->task.isCancelled());
  EXPECT_EQ(monitors.selects[1]->target, DisplayTarget::extended());
  EXPECT_EQ(monitors.selects[1]->width, 951);

  // View-only outranks the exception: after `observe` true a further choice leaves the count at 2.
  exchange(viewer, Control{Control::Observe{true}});
  exchange(viewer, Control{Control::SelectDisplay{DisplayTarget::primary(), 951, 669}});
  EXPECT_EQ(monitors.selects.size(), 2u);
}

TEST_F(HostDispatchTest, ClipboardRequestAnswersUpToFourKilobytes) {
  struct Case {
    std::string label;
    std::optional<std::string> text;
    bool replies;
  };
  std::string twoByte;
  // "é" takes two bytes in UTF-8, so 2048 of them make exactly 4096 bytes. One more makes 4098,
  // which is refused although it is only 2049 characters: the limit counts bytes.
  for (int i = 0; i < 2048; ++i) twoByte += "é";
  const std::vector<Case> cases = {
      {"exactly 4096 bytes", std::string(4096, 'a'), true},
      {"4096 bytes of two-byte characters", twoByte, true},
      {"empty", std::string(), true},
      {"4097 bytes", std::string(4097, 'a'), false},
      {"4098 bytes of two-byte characters", twoByte + "é", false},
      {"no text", std::nullopt, false},
      {"not UTF-8", std::string("\xff\xfe"), false},
  };
  auto& viewer = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    pasteboard.text = c.text;
    auto mark = viewer.controls.size();
    Control::RequestClipboard request{*Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF")};
    exchange(viewer, Control{request});
    auto got = since(viewer, mark);
    // Asserted before `got[0]` is read; it also shows that a request gets one answer, never both
    // text and an issue.
    ASSERT_EQ(got.size(), 1u);
    if (c.replies) {
      // The answer carries the request's own id. Empty text is a valid answer, unlike a clipboard
      // without text.
      EXPECT_EQ(got[0], Control{(Control::ClipboardText{request.id, *c.text})});
    } else {
      EXPECT_EQ(got[0], Control{(Control::Issue{IssueScope::clipboard, clipboardUnavailable})});
    }
  }

  // Without accessibility the clipboard stays closed, once the clock has noticed.
  pasteboard.text = "secret";
  flags.trusted = false;
  loop.advance(HostModel::refreshInterval + 0.6);
  auto mark = viewer.controls.size();
  exchange(viewer, Control{Control::RequestClipboard{}});
  EXPECT_EQ(issuesSince(viewer, mark),
            (std::vector{Control::Issue{IssueScope::clipboard, clipboardUnavailable}}));
}

TEST_F(HostDispatchTest, SetClipboardWritesOnlyPermittedText) {
  struct Case {
    std::string label;
    bool trusted;
    std::string text;
    bool refuses;
    std::optional<std::string> expected;
    bool issue;
  };
  // Text that is too long or comes without accessibility is dropped silently and "old" stays. Only
  // a refusal by the pasteboard itself is reported to the viewer.
  const std::vector<Case> cases = {
      {"4096 bytes", true, std::string(4096, 'b'), false, std::string(4096, 'b'), false},
      {"4097 bytes", true, std::string(4097, 'b'), false, "old", false},
      {"refused", true, "new", true, "old", true},
      {"no accessibility", false, "new", false, "old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new host, which therefore starts with that case's `trusted` value.
    host.reset();
    flags.trusted = c.trusted;
    pasteboard.text = "old";
    pasteboard.refuses = c.refuses;
    auto& viewer = open();
    ASSERT_TRUE(host->connected());
    auto mark = viewer.controls.size();
    exchange(viewer, Control{Control::SetClipboard{c.text}});
    EXPECT_EQ(pasteboard.text, c.expected);
    auto issues = issuesSince(viewer, mark);
    if (c.issue) {
      EXPECT_EQ(issues, (std::vector{Control::Issue{IssueScope::clipboard,
                                                    "Couldn’t update the Mac clipboard."}}));
    } else {
      EXPECT_TRUE(issues.empty());
    }
  }
}

TEST_F(HostDispatchTest, SecureFieldTypesOrSaysNothingWasTyped) {
  auto& viewer = open();
  exchange(viewer, Control{Control::SecureField{"hunter2"}});
  EXPECT_EQ(secureField.filled, "hunter2");

  // When no field takes the text, the viewer is told so under the clipboard scope.
  secureField.accepts = false;
  auto mark = viewer.controls.size();
  exchange(viewer, Control{Control::SecureField{"hunter3"}});
  EXPECT_EQ(issuesSince(viewer, mark),
            (std::vector{Control::Issue{
                IssueScope::clipboard,
                "Select a supported secure password field on the Mac. Nothing was typed."}}));
}

// A session opened with `startDesktop` gets the same text, but as an `error` control without a
// scope.
TEST_F(HostDispatchTest, SessionWithoutPreferencesGetsErrorsInsteadOfIssues) {
  auto& viewer = openWithoutPreferences();
  ASSERT_TRUE(host->connected());
  pasteboard.text.reset();
  auto mark = viewer.controls.size();
  exchange(viewer, Control{Control::RequestClipboard{}});
  EXPECT_EQ(since(viewer, mark), (std::vector{Control{Control::Error{clipboardUnavailable}}}));

  // Preference changes need a session that was opened with preferences.
  auto made = desktops.made.size();
  ViewerPreferences detail;
  detail.quality = VideoQuality::detail;
  exchange(viewer, Control{Control::Viewer{detail}});
  EXPECT_EQ(desktops.made.size(), made);
}

// A restart shows as one more desktop and one more `negotiate`. A change that needs no restart
// keeps the desktop and sends its encoder one more bitrate, while identical preferences send
// nothing.
TEST_F(HostDispatchTest, PreferenceChangesRestartOnlyWhenTheStreamChanges) {
  struct Case {
    std::string label;
    std::function<void(ViewerPreferences&)> change;
    bool restarts;
  };
  const std::vector<Case> cases = {
      {"same", [](auto&) {}, false},
      {"view only", [](auto& p) { p.viewOnly = true; }, false},
      {"monitors", [](auto& p) { p.supportsMonitors = false; }, false},
      {"quality", [](auto& p) { p.quality = VideoQuality::detail; }, true},
      {"codec", [](auto& p) { p.codec = StreamCodec::hevc; }, true},
      {"local cursor", [](auto& p) { p.localCursor = true; }, true},
      {"revision", [](auto& p) { p.videoRevision = 2; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host.reset();
    ViewerPreferences preferences;
    auto& viewer = open(preferences);
    ASSERT_TRUE(host->connected());
    // The three counts are taken before the change because opening the session has already added
    // to them.
    auto made = desktops.made.size();
    auto bitrates = desktops.last().fakeEncoder.bitrates.size();
    auto negotiated = viewer.all<Control::Negotiate>().size();
    c.change(preferences);
    exchange(viewer, Control{Control::Viewer{preferences}});
    if (c.restarts) {
      EXPECT_EQ(desktops.made.size(), made + 1);
      EXPECT_EQ(viewer.all<Control::Negotiate>().size(), negotiated + 1);
    } else {
      EXPECT_EQ(desktops.made.size(), made);
      auto& sent = desktops.last().fakeEncoder.bitrates;
      EXPECT_EQ(sent.size(), bitrates + (c.label == "same" ? 0 : 1));
    }
    // The view-only preference does not make the session view-only.
    events.take();
    exchange(viewer, Control{Control::Click{0.5, 0.5, false}});
    EXPECT_FALSE(events.take().empty());
  }
}

TEST_F(HostDispatchTest, NewQualityStartsAdaptationAfresh) {
  auto& viewer = open();
  int completed = 0;
  // Frames go through the newest desktop, so after a restart the same helper feeds the new one.
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      desktops.last().output(Packet{Kind::video, Bytes(8, 1)}, [&completed] { ++completed; });
    }
  };
  auto acknowledge = [&](int count) {
    for (int i = 0; i < count; ++i) viewer.link->send(Kind::videoAck, {});
    // The acknowledgements have no reply of their own; the barrier makes sure the host has handled
    // them before `completed` is read.
    barrier(viewer);
  };
  // Four prompt acknowledgements and a late one: the automatic preset shrinks the window to
  // 3 frames, so of two new frames only the first may go back to the encoder.
  frames(5);
  acknowledge(4);
  // The fifth acknowledgement comes 0.7 s later than the others, which is what makes the
  // controller see congestion.
  loop.advance(0.7);
  acknowledge(1);
  ASSERT_EQ(completed, 5);
  frames(2);
  ASSERT_EQ(completed, 6);

  // A quality message alone changes the encoder, not the preferences.
  auto made = desktops.made.size();
  exchange(viewer, Control{Control::Quality{VideoQuality::detail}});
  EXPECT_EQ(desktops.last().fakeEncoder.bitrates.back(), presetBitrate(VideoQuality::detail));
  EXPECT_EQ(desktops.made.size(), made);

  // New preferences with another quality: fresh adaptive state, the window back at 6.
  ViewerPreferences saver;
  saver.quality = VideoQuality::saver;
  exchange(viewer, Control{Control::Viewer{saver}});
  ASSERT_EQ(desktops.made.size(), made + 1);
  EXPECT_EQ(desktops.last().fakeEncoder.bitrates.back(), presetBitrate(VideoQuality::saver));
  frames(2);
  // The 6 from before plus both new frames make 8; the frame the old window still held adds
  // nothing.
  EXPECT_EQ(completed, 8);
}

TEST_F(HostDispatchTest, ViewportAppliesWithinLimits) {
  struct Case {
    std::int64_t width, height;
    bool adjust;
    std::vector<std::string> calls;
  };
  // Both ends are included: 100 and 8192 are applied, 99 and 8193 are ignored without a call. With
  // `adjust` false the host restores the display instead of applying the size.
  const std::vector<Case> cases = {
      {99, 500, true, {}},
      {500, 99, true, {}},
      {100, 100, true, {"apply 1 100x100"}},
      {8192, 8192, true, {"apply 1 8192x8192"}},
      {8193, 600, true, {}},
      {1180, 820, false, {"restore"}},
  };
  auto& viewer = open();
  host->setAllowResize(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    sizing.calls.clear();
    exchange(viewer, Control{Control::Viewport{c.width, c.height, c.adjust}});
    EXPECT_EQ(sizing.calls, c.calls);
  }

  // A held button is let go before the mode changes.
  exchange(viewer, Control{Control::Button{true, false}});
  events.take();
  exchange(viewer, Control{Control::Viewport{1180, 820, true}});
  EXPECT_EQ(events.take(), std::vector<std::string>{"up left"});

  sizing.applyError = "Couldn’t change the display mode.";
  auto mark = viewer.controls.size();
  exchange(viewer, Control{Control::Viewport{1180, 820, true}});
  EXPECT_EQ(
      issuesSince(viewer, mark),
      (std::vector{Control::Issue{IssueScope::display, "Couldn’t change the display mode."}}));

  sizing.restores = false;
  // The size does not matter for a restore, so 0x0 is not rejected as too small. A restore that
  // fails shows in the host's own notice.
  exchange(viewer, Control{Control::Viewport{0, 0, false}});
  EXPECT_EQ(host->notice(), HostModel::restoreResolution);
}

TEST_F(HostDispatchTest, ViewportNeedsPermissionAndARealScreen) {
  struct Case {
    std::string label;
    std::function<void()> prepare;
  };
  // Each case breaks one condition while the other two hold. The lambdas run only after open(),
  // since the first one needs a host.
  const std::vector<Case> cases = {
      {"resize off", [this] { host->setAllowResize(false); }},
      {"no accessibility", [this] { flags.trusted = false; }},
      {"virtual selection", [this] { monitors.selected = DisplayTarget::extended(); }},
  };
  auto& viewer = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host->setAllowResize(true);
    flags.trusted = true;
    monitors.selected = DisplayTarget::main();
    c.prepare();
    // Cleared after `prepare`, so calls caused by changing the setting itself are not counted.
    sizing.calls.clear();
    exchange(viewer, Control{Control::Viewport{1180, 820, true}});
    exchange(viewer, Control{Control::Viewport{1180, 820, false}});
    EXPECT_TRUE(sizing.calls.empty());
  }
}

TEST_F(HostDispatchTest, CursorFollowsInputUnlessTheViewerDrawsIt) {
  auto& viewer = open();
  const DisplayRect screen = displays.screens.at(testing::FakeDisplayServer::mainID).bounds;
  auto mark = viewer.controls.size();
  exchange(viewer, Control{Control::Click{0.5, 0.5, false}});
  exchange(viewer, Control{Control::Click{0.5, 0.5, false}});  // same point: no second report
  // A click spans the pixels 0 to width - 1, but the report divides by the full width. On a screen
  // 1000 wide, 0.5 lands on 499.5 and comes back as 0.4995.
  const Control::Cursor clicked{(screen.width - 1) * 0.5 / screen.width,
                                (screen.height - 1) * 0.5 / screen.height};
  EXPECT_EQ(since(viewer, mark), std::vector<Control>{Control{clicked}});

  // Without a recent post the system cursor is reported; other messages count as input too.
  loop.advance(0.1);
  // Lets any report due after the pause arrive before `mark` is taken and before the system cursor
  // is moved.
  barrier(viewer);
  displays.cursor = DisplayPoint{378, 491};
  mark = viewer.controls.size();
  exchange(viewer, Control{Control::Welcome{}});
  const Control::Cursor system{378 / screen.width, 491 / screen.height};
  EXPECT_EQ(since(viewer, mark), std::vector<Control>{Control{system}});

  host.reset();
  ViewerPreferences drawsOwn;
  drawsOwn.localCursor = true;
  auto& local = open(drawsOwn);
  mark = local.controls.size();
  exchange(local, Control{Control::Click{0.25, 0.25, false}});
  EXPECT_TRUE(since(local, mark).empty());
}

TEST_F(HostDispatchTest, BrokenOrUnexpectedPacketsEndTheSession) {
  struct Case {
    std::string label;
    Packet packet;
  };
  // The first two are control packets that name no known message; the last two are kinds the host
  // does not take from a viewer.
  const std::vector<Case> cases = {
      {"undecodable control", Packet{Kind::control, Bytes{'{', 'x'}}},
      {"unknown case", Packet{Kind::control, Bytes{'{', '}'}}},
      {"format", Packet{Kind::format, Bytes{'{', '}'}}},
      {"video", Packet{Kind::video, Bytes(16, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host.reset();
    auto& viewer = open();
    ASSERT_TRUE(host->connected());
    viewer.link->send(c.packet.kind, c.packet.data);
    ASSERT_TRUE(settle([&] { return viewer.closed(); }));
    EXPECT_FALSE(host->connected());
    // The link is closed without an `end`, so the viewer gets no farewell message.
    EXPECT_TRUE(viewer.all<Control::End>().empty());
  }
}

TEST_F(HostDispatchTest, AcknowledgementsReleaseHeldFrames) {
  // A fixed preset keeps the adaptive controller from changing the window's limit.
  ViewerPreferences balanced;
  balanced.quality = VideoQuality::balanced;
  auto& viewer = open(balanced);
  int completed = 0;
  for (int i = 0; i < FrameWindow::initialLimit + 2; ++i) {
    desktops.last().output(Packet{Kind::video, Bytes(8, 1)}, [&] { ++completed; });
  }
  // With the limit at 6, a frame is completed at once while no more than 4 are unacknowledged. Of
  // the 8 sent here, 4 complete and 4 are held.
  EXPECT_EQ(completed, FrameWindow::initialLimit - 2);
  // All 8 frames still reach the viewer: holding delays the encoder's completion, not the sending.
  ASSERT_TRUE(settle([&] {
    return std::count_if(viewer.packets.begin(), viewer.packets.end(), [](const Packet& p) {
             return p.kind == Kind::video;
           }) == FrameWindow::initialLimit + 2;
  }));
  // Four acknowledgements bring the unacknowledged frames from 8 down to 4, which releases all the
  // held completions.
  for (int i = 0; i < 4; ++i) viewer.link->send(Kind::videoAck, {});
  ASSERT_TRUE(settle([&] { return completed == FrameWindow::initialLimit + 2; }));
}

}  // namespace
}  // namespace pavo
