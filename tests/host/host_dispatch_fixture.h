#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "host/host_model.h"
#include "input/key_map.h"

namespace pavo::testing {

inline const std::string voiceApp = "com.openai.sky.dive";

// A session on the host with ways to wait until the host has handled what the viewer sent.
class HostDispatchTest : public HostTest {
 protected:
  // A session with preferences whose opening messages have all arrived.
  LinkViewer& open(ViewerPreferences preferences = {}) {
    auto& viewer = openSession(preferences);
    if (host->connected()) barrier(viewer);
    return viewer;
  }
  // A session opened the older way, without viewer preferences.
  LinkViewer& openWithoutPreferences() {
    pair(phoneAddress, keyOf(1));
    start();
    auto& viewer = connect(phoneAddress, keyOf(1));
    viewer.send(Control{Control::StartDesktop{}});
    settle([&] { return host->connected() || viewer.closed(); });
    if (host->connected()) barrier(viewer);
    return viewer;
  }

  // Sends `message`, then a `sky` false, which every session answers with `forwarding` false
  // whatever its mode: once that answer is back, the host has handled `message`. Only sound
  // while no other `forwarding` false is on its way, so `message` must not cause one.
  void exchange(LinkViewer& viewer, const Control& message) {
    viewer.send(message);
    barrier(viewer);
  }
  void barrier(LinkViewer& viewer) {
    auto answered = viewer.all<Control::Forwarding>().size();
    viewer.send(Control{Control::Sky{false}});
    ASSERT_TRUE(settle([&] { return viewer.all<Control::Forwarding>().size() > answered; }));
  }

  // What the viewer got since `mark` controls, but the barrier answers and the link reports.
  static std::vector<Control> since(const LinkViewer& viewer, std::size_t mark) {
    std::vector<Control> found;
    for (std::size_t i = mark; i < viewer.controls.size(); ++i) {
      const Control& control = viewer.controls[i];
      if (control != Control{Control::Forwarding{false}} && !control.is<Control::Report>()) {
        found.push_back(control);
      }
    }
    return found;
  }
  std::vector<Control::Issue> issuesSince(const LinkViewer& viewer, std::size_t mark) {
    std::vector<Control::Issue> found;
    for (const auto& control : since(viewer, mark)) {
      if (auto* issue = control.get<Control::Issue>()) found.push_back(*issue);
    }
    return found;
  }

  // For a problem the host finds by itself: once it is in, all that was sent before has
  // arrived too, and the barrier is safe again.
  void awaitIssue(LinkViewer& viewer, std::size_t mark) {
    ASSERT_TRUE(settle([&] { return !issuesSince(viewer, mark).empty(); }));
    barrier(viewer);
  }

  // The key events of one voice shortcut press with the stored modifiers.
  std::vector<std::string> shortcutEvents(std::uint8_t modifiers = 8) {
    std::vector<std::string> expected;
    auto modifierKeys = evdevModifierKeys(modifiers, CommandKey::super);
    int space = *evdevKeyForMacKey(49);
    for (int key : modifierKeys) expected.push_back("key down " + std::to_string(key));
    expected.push_back("key down " + std::to_string(space));
    expected.push_back("key up " + std::to_string(space));
    for (auto key = modifierKeys.rbegin(); key != modifierKeys.rend(); ++key) {
      expected.push_back("key up " + std::to_string(*key));
    }
    return expected;
  }

  // Starts forwarding and lets the 0.25 s check confirm it.
  void forward(LinkViewer& viewer) {
    applications.running = {voiceApp};
    viewer.send(Control{Control::Sky{true}});
    ASSERT_TRUE(settle([&] { return host->forwarding(); }));
    loop.advance(HostModel::shortcutDelay);
    ASSERT_TRUE(settle([&] { return confirmed(viewer) == 1; }));
  }
  static std::size_t confirmed(const LinkViewer& viewer) {
    auto sent = viewer.all<Control::Forwarding>();
    return static_cast<std::size_t>(
        std::count(sent.begin(), sent.end(), Control::Forwarding{true}));
  }

  void sendAudio(LinkViewer& viewer) {
    auto count = voice.received.size();
    viewer.link->send(Kind::audio, Bytes(960, 1));
    ASSERT_TRUE(settle([&] { return voice.received.size() > count; }));
  }
};

}  // namespace pavo::testing
