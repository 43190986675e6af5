#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "host/host_model.h"

namespace pavo {

namespace {

// Space, with the modifiers the user chose for the voice app's push-to-talk.
constexpr std::uint16_t voiceShortcutKey = 49;

constexpr std::string_view voiceApplications[] = {"com.openai.codex", "com.openai.sky.dive"};

const std::string needsAccessibility = "Enable Accessibility for Pavo Host.";
const std::string needsVoiceApplication = "Open ChatGPT on the Mac and set up Skydive first.";
const std::string inputDidNotSwitch = "Mac input did not switch.";
const std::string noMicrophoneAudio = "No microphone audio arrived. Try Sky again.";

}  // namespace

// Forwarding the viewer's voice: the microphone switched to the loopback device, then the voice
// app's shortcut pressed once the switch took; stopped by the viewer, a failure or silence.
void HostModel::startForwarding() {
  if (session_.voice.forwarding) return;
  if (!services_.trust.isTrusted()) return sendIssue(IssueScope::voice, needsAccessibility);
  if (std::none_of(std::begin(voiceApplications), std::end(voiceApplications),
                   [this](std::string_view id) { return services_.applications.isRunning(id); })) {
    return sendIssue(IssueScope::voice, needsVoiceApplication);
  }
  if (auto started = services_.voice.start(); !started) {
    stopForwarding();
    return sendIssue(IssueScope::voice, started.error().message);
  }
  session_.voice.lastAudio = loop_.uptime();
  session_.voice.forwarding = true;
  const std::uint64_t route = ++routeID_;
  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = session_.link;
  session_.voice.check = loop_.after(shortcutDelay, [weak, weakLink, route] {
    auto self = weak.lock();
    auto link = weakLink.lock();
    if (self && link && self->isSession(link)) self->confirmForwarding(route);
  });
}

// The microphone switch takes effect asynchronously; only once the loopback is the default
// input may the voice app be told to listen.
void HostModel::confirmForwarding(std::uint64_t route) {
  if (route != routeID_ || !session_.voice.forwarding) return;
  if (services_.devices.defaultInputIsLoopback()) {
    pressVoiceShortcut();
    session_.voice.shortcutSent = true;
    send(Control{Control::Forwarding{true}});
  } else {
    stopForwarding();
    sendIssue(IssueScope::voice, inputDidNotSwitch);
  }
  changed();
}

void HostModel::stopForwarding() {
  ++routeID_;
  if (session_.voice.shortcutSent) pressVoiceShortcut();
  session_.voice.shortcutSent = false;
  session_.voice.forwarding = false;
  audioHealth_.reset();
  services_.voice.stop();
  if (session_.link) send(Control{Control::Forwarding{false}});
}

void HostModel::pressVoiceShortcut() {
  // The choices read Ctrl, Alt, Shift and Super, so Command is pressed as Super here.
  if (session_.input) {
    session_.input->pressKey(voiceShortcutKey, services_.defaults.skyMods(), CommandKey::super);
  }
}

void HostModel::checkVoice() {
  if (!session_.voice.forwarding) return;
  updateAudioHealth();
  if (loop_.uptime() - session_.voice.lastAudio > voiceSilenceLimit) {
    stopForwarding();
    sendIssue(IssueScope::voice, noMicrophoneAudio);
  }
}

}  // namespace pavo
