/*
 * Covers voice forwarding, from the viewer's `sky` message to the ways it ends. A start goes
 * through two stages: the microphone is switched at once and forwarding() turns true, then after
 * shortcutDelay the host presses the shortcut and confirms to the viewer. Stopping a confirmed
 * forwarding presses the shortcut again. The fakes record key events and voice state;
 * events.take() also empties its list, so each check sees only what happened since the last one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host_dispatch_fixture.h"

namespace pavo {
namespace {

using testing::HostDispatchTest;
using testing::voiceApp;

TEST_F(HostDispatchTest, ForwardingSwitchesTheMicrophoneThenPressesTheShortcut) {
  ASSERT_TRUE(defaults.setSkyMods(modifierOption));
  auto& viewer = open();
  events.take();
  applications.running = {voiceApp};
  viewer.send(Control{Control::Sky{true}});
  ASSERT_TRUE(settle([&] { return host->forwarding(); }));
  EXPECT_TRUE(voice.started);
  // The host already counts as forwarding, but the viewer is not told so until the delayed check
  // has passed.
  EXPECT_EQ(confirmed(viewer), 0u);
  EXPECT_TRUE(events.take().empty());

  loop.advance(HostModel::shortcutDelay);
  ASSERT_TRUE(settle([&] { return confirmed(viewer) == 1; }));
  EXPECT_EQ(events.take(), shortcutEvents(modifierOption));

  // A second `sky` true is ignored, as is the window toggle while forwarding.
  auto mark = viewer.controls.size();
  viewer.send(Control{Control::Sky{true}});
  viewer.send(Control{Control::ToggleWindow{}});
  drain();
  loop.advance(HostModel::shortcutDelay);
  barrier(viewer);  // its `sky` false is the stop
  EXPECT_EQ(since(viewer, mark), std::vector<Control>{});
  EXPECT_EQ(events.take(), shortcutEvents(modifierOption));  // the press that stops it
  EXPECT_FALSE(host->forwarding());
  EXPECT_FALSE(voice.started);

  // Not forwarding, the toggle presses the shortcut on demand.
  exchange(viewer, Control{Control::ToggleWindow{}});
  EXPECT_EQ(events.take(), shortcutEvents(modifierOption));
}

// The choice stored as Command+Shift reads "Super+Shift+Space", and Super is what is pressed.
TEST_F(HostDispatchTest, TheSuperShiftShortcutPressesSuperShiftSpace) {
  ASSERT_TRUE(defaults.setSkyMods(modifierCommand | modifierShift));
  auto& viewer = open();
  events.take();
  exchange(viewer, Control{Control::ToggleWindow{}});
  // Modifiers go down before the space key and come up after it in reverse order, so that none is
  // left held and the key is seen with both.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"key down 125", "key down 42", "key down 57",
                                                     "key up 57", "key up 42", "key up 125"}));
}

TEST_F(HostDispatchTest, ForwardingRefusalsAreVoiceIssues) {
  struct Case {
    std::string label;
    std::function<void()> prepare;
    std::string issue;
  };
  const std::vector<Case> cases = {
      {"no accessibility", [this] { flags.trusted = false; },
       "Enable Accessibility for Pavo Host."},
      {"no voice app", [this] { applications.running.clear(); },
       "Open ChatGPT on the Mac and set up Skydive first."},
      {"route fails", [this] { voice.startError = "Couldn’t find BlackHole 2ch."; },
       "Couldn’t find BlackHole 2ch."},
      {"input stays", [this] { voice.defaultIsLoopback = false; }, "Mac input did not switch."},
  };
  auto& viewer = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every condition is made good before prepare() breaks one, so each refusal has a single cause
    // and does not depend on the case before.
    applications.running = {"com.openai.codex"};
    flags.trusted = true;
    voice.startError.reset();
    voice.defaultIsLoopback = true;
    c.prepare();
    auto mark = viewer.controls.size();
    viewer.send(Control{Control::Sky{true}});
    // Some refusals come at once, others only after the shortcut delay. The wait accepts either,
    // and the advance that follows lets the late ones happen.
    ASSERT_TRUE(settle([&] { return host->forwarding() || !issuesSince(viewer, mark).empty(); }));
    loop.advance(HostModel::shortcutDelay);
    awaitIssue(viewer, mark);
    EXPECT_EQ(issuesSince(viewer, mark), (std::vector{Control::Issue{IssueScope::voice, c.issue}}));
    EXPECT_FALSE(host->forwarding());
    EXPECT_FALSE(voice.started);
    EXPECT_TRUE(viewer.all<Control::Forwarding>().back() == Control::Forwarding{false});
  }
  // No case got as far as pressing the shortcut.
  EXPECT_TRUE(events.take().empty());
}

TEST_F(HostDispatchTest, StoppingDuringTheCheckCancelsIt) {
  auto& viewer = open();
  applications.running = {voiceApp};
  viewer.send(Control{Control::Sky{true}});
  ASSERT_TRUE(settle([&] { return host->forwarding(); }));
  barrier(viewer);  // its `sky` false is the stop
  // Goes well past the delay: a check still waiting from the cancelled start would now confirm
  // forwarding, and no message with on set may appear.
  loop.advance(1.0);
  drain();
  barrier(viewer);
  for (const auto& sent : viewer.all<Control::Forwarding>()) EXPECT_FALSE(sent.on);
  EXPECT_FALSE(host->forwarding());
}

TEST_F(HostDispatchTest, AudioKeepsForwardingAliveUntilThreeSilentSeconds) {
  auto& viewer = open();
  viewer.link->send(Kind::audio, Bytes(960, 1));
  barrier(viewer);
  EXPECT_TRUE(voice.received.empty());  // not forwarding: ignored

  forward(viewer);
  voice.buffer = VoiceStatus{120, 3, 960};
  sendAudio(viewer);
  loop.advance(2.0);
  EXPECT_EQ(host->audioHealth(), "120 ms buffered · 3 gaps · 10 ms discarded");
  // Two seconds in, this packet starts the silence count again. After 2.5 s more forwarding still
  // runs; another 1.0 s makes 3.5 s of silence, over the limit of three.
  sendAudio(viewer);
  loop.advance(2.5);
  EXPECT_TRUE(host->forwarding());
  events.take();

  auto mark = viewer.controls.size();
  loop.advance(1.0);
  awaitIssue(viewer, mark);
  EXPECT_FALSE(host->forwarding());
  EXPECT_FALSE(host->audioHealth());
  EXPECT_EQ(issuesSince(viewer, mark),
            (std::vector{
                Control::Issue{IssueScope::voice, "No microphone audio arrived. Try Sky again."}}));
  // The time limit stops forwarding like a request would, with one more press of the shortcut.
  EXPECT_EQ(events.take(), shortcutEvents());
}

TEST_F(HostDispatchTest, FailingPlaybackStopsForwarding) {
  auto& viewer = open();
  forward(viewer);
  voice.receiveError = "Voice playback failed.";
  auto mark = viewer.controls.size();
  viewer.link->send(Kind::audio, Bytes(96, 0));
  awaitIssue(viewer, mark);
  EXPECT_FALSE(host->forwarding());
  EXPECT_EQ(issuesSince(viewer, mark),
            (std::vector{Control::Issue{IssueScope::voice, "Voice playback failed."}}));
  EXPECT_FALSE(voice.started);
}

TEST_F(HostDispatchTest, ObserveReleasesTheButtonStopsVoiceAndRestoresTheMode) {
  auto& viewer = open();
  exchange(viewer, Control{Control::Button{true, false}});
  forward(viewer);
  events.take();
  sizing.calls.clear();
  sizing.restores = false;
  viewer.send(Control{Control::Observe{true}});
  ASSERT_TRUE(settle([&] { return !host->forwarding(); }));
  // The held button is released before the shortcut is pressed, so the keys do not arrive during a
  // drag.
  auto expected = std::vector<std::string>{"up left"};
  for (const auto& event : shortcutEvents()) expected.push_back(event);
  EXPECT_EQ(events.take(), expected);
  EXPECT_EQ(sizing.calls, std::vector<std::string>{"restore"});
  // The screen mode could not be restored. Observing goes ahead all the same, and the problem is
  // shown as a notice.
  EXPECT_EQ(host->notice(), HostModel::restoreResolution);
  EXPECT_FALSE(voice.started);
}

TEST_F(HostDispatchTest, DisconnectClosesWithoutAGoodbye) {
  auto& viewer = open();
  forward(viewer);
  viewer.send(Control{Control::Disconnect{}});
  ASSERT_TRUE(settle([&] { return viewer.closed(); }));
  EXPECT_FALSE(host->connected());
  EXPECT_FALSE(host->forwarding());
  // The viewer chose to leave, so it gets neither a reason nor an error before the link closes.
  EXPECT_TRUE(viewer.all<Control::End>().empty());
  EXPECT_TRUE(viewer.all<Control::Error>().empty());
}

}  // namespace
}  // namespace pavo
