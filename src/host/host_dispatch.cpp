#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "host/host_model.h"

namespace pavo {

namespace {

// Space, with the modifiers the user chose for the voice app's push-to-talk.
constexpr std::uint16_t voiceShortcutKey = 49;
constexpr std::int64_t viewportMinimum = 100;
constexpr std::int64_t viewportMaximum = 8192;

constexpr std::string_view voiceApplications[] = {"com.openai.codex", "com.openai.sky.dive"};

const std::string secureFieldFailed =
    "Select a supported secure password field on the Mac. Nothing was typed.";
const std::string clipboardUnavailable = "The Mac clipboard must contain up to 4 KB of text.";
const std::string clipboardRefused = "Couldn’t update the Mac clipboard.";
const std::string needsAccessibility = "Enable Accessibility for Pavo Host.";
const std::string needsVoiceApplication = "Open ChatGPT on the Mac and set up Skydive first.";
const std::string inputDidNotSwitch = "Mac input did not switch.";
const std::string noMicrophoneAudio = "No microphone audio arrived. Try Sky again.";

// Viewer sizes arrive as 64-bit numbers; the display side takes ints and rejects what it can't
// show, so out-of-range values are pinned rather than wrapped.
int clampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

bool inViewportRange(std::int64_t value) {
  return value >= viewportMinimum && value <= viewportMaximum;
}

}  // namespace

// Acknowledgements and voice arrive many times a second and leave the observable fields alone,
// so only controls and a failed voice packet tell the user interface to look again.
void HostModel::handleSessionPacket(const Packet& packet) {
  switch (packet.kind) {
    case Kind::videoAck:
      if (window_) window_->acknowledge();
      break;
    case Kind::audio:
      if (!forwarding_) break;
      if (auto played = services_.voice.receive(packet.data); !played) {
        stopForwarding();
        sendIssue(IssueScope::voice, played.error().message);
        changed();
      } else {
        lastAudio_ = loop_.uptime();
      }
      break;
    case Kind::control:
      if (auto message = decodeControl(packet.data)) {
        handleControl(*message);
        changed();
      } else if (auto link = session_) {
        link->close(Link::defaultReason);
      }
      break;
    default:
      if (auto link = session_) link->close(Link::defaultReason);
      break;
  }
}

bool HostModel::isRestricted(const Control& message) {
  if (auto* sky = message.get<Control::Sky>()) return sky->on;
  return !(message.is<Control::Viewer>() || message.is<Control::Observe>() ||
           message.is<Control::Quality>() || message.is<Control::Disconnect>());
}

void HostModel::handleControl(const Control& message) {
  if (isRestricted(message) && switching_) {
    // Only a newer choice of the virtual display may replace a running switch.
    auto* select = message.get<Control::SelectDisplay>();
    if (select && select->target.isVirtual() && !observing_ && services_.trust.isTrusted()) {
      selectDisplay(select->target, clampToInt(select->width), clampToInt(select->height), false);
    }
    return;
  }
  if (isRestricted(message) && observing_) return;

  if (auto* viewer = message.get<Control::Viewer>()) {
    changePreferences(viewer->preferences);
  } else if (auto* observe = message.get<Control::Observe>()) {
    setObserving(observe->viewOnly);
  } else if (auto* select = message.get<Control::SelectDisplay>()) {
    if (!select->target.isVirtual() || services_.trust.isTrusted()) {
      selectDisplay(select->target, clampToInt(select->width), clampToInt(select->height), false);
    }
  } else if (auto* viewport = message.get<Control::Viewport>()) {
    handleViewport(*viewport);
  } else if (auto* quality = message.get<Control::Quality>()) {
    if (desktop_) desktop_->encoder().setQuality(quality->quality);
  } else if (auto* secure = message.get<Control::SecureField>()) {
    if (!input_ || !input_->typeSecure(secure->text)) {
      sendIssue(IssueScope::clipboard, secureFieldFailed);
    }
  } else if (auto* sky = message.get<Control::Sky>()) {
    sky->on ? startForwarding() : stopForwarding();
  } else if (auto* request = message.get<Control::RequestClipboard>()) {
    handleClipboardRequest(*request);
  } else if (auto* clipboard = message.get<Control::SetClipboard>()) {
    handleSetClipboard(*clipboard);
  } else if (message.is<Control::ToggleWindow>()) {
    if (!forwarding_) pressVoiceShortcut();
  } else if (message.is<Control::Disconnect>()) {
    if (auto link = session_) link->close(Link::defaultReason);
  } else {
    handleInput(message);
  }
}

void HostModel::setObserving(bool on) {
  observing_ = on;
  if (!on) return;
  if (input_) input_->releaseHeld();
  if (forwarding_) stopForwarding();
  restoreSizing();
}

void HostModel::changePreferences(const ViewerPreferences& preferences) {
  if (!viewer_ || *viewer_ == preferences) return;
  const ViewerPreferences before = *viewer_;
  const StreamScale scaleBefore = adaptive_.scale;
  viewer_ = preferences;
  if (preferences.quality != before.quality) {
    adaptive_ = AdaptiveVideo{};
    if (window_) window_->setLimit(adaptive_.limit);
  }
  const bool rebuild =
      preferences.codec != before.codec || preferences.localCursor != before.localCursor ||
      preferences.quality != before.quality || preferences.videoRevision != before.videoRevision ||
      adaptive_.scale != scaleBefore;
  if (rebuild) {
    startDesktop(false);
  } else if (desktop_) {
    desktop_->encoder().setBitrate(targetBitrate());
  }
}

void HostModel::handleViewport(const Control::Viewport& viewport) {
  if (selectionIsVirtual() || !input_ || !viewer_ || !allowResize_ ||
      !services_.trust.isTrusted()) {
    return;
  }
  if (!viewport.adjust) {
    restoreSizing();
    return;
  }
  if (!inViewportRange(viewport.width) || !inViewportRange(viewport.height)) return;
  input_->releaseHeld();
  auto applied = services_.sizing.apply(input_->display(), static_cast<double>(viewport.width),
                                        static_cast<double>(viewport.height));
  if (!applied) sendIssue(IssueScope::display, applied.error().message);
}

void HostModel::handleInput(const Control& message) {
  if (input_) {
    input_->handle(message);
    // A display that went away ends the session as a failed capture does.
    if (auto live = services_.events.connection(); !live) {
      return pipelineFailed(generation_, live.error().message);
    }
  }
  if (viewer_ && viewer_->localCursor) {
    lastPoint_.reset();
    return;
  }
  if (!input_) return;
  std::optional<DisplayPoint> point = input_->recentPost();
  if (!point) point = services_.displays.cursorPosition();
  if (!point || lastPoint_ == point) return;
  lastPoint_ = point;
  sendCursorPoint(*point);
}

void HostModel::handleClipboardRequest(const Control::RequestClipboard& request) {
  std::optional<std::string> text = hasControl_ ? services_.pasteboard.readText() : std::nullopt;
  if (auto live = services_.pasteboard.connection(); hasControl_ && !live) {
    return pipelineFailed(generation_, live.error().message);
  }
  if (text && text->size() <= clipboardLimit) {
    Control reply{Control::ClipboardText{request.id, std::move(*text)}};
    // Another program may have put bytes that are not UTF-8 there; that is no text either.
    if (encodeControl(reply)) {
      send(reply);
      return;
    }
  }
  sendIssue(IssueScope::clipboard, clipboardUnavailable);
}

void HostModel::handleSetClipboard(const Control::SetClipboard& request) {
  if (!hasControl_ || request.text.size() > clipboardLimit) return;
  if (!services_.pasteboard.writeText(request.text)) {
    if (auto live = services_.pasteboard.connection(); !live) {
      return pipelineFailed(generation_, live.error().message);
    }
    sendIssue(IssueScope::clipboard, clipboardRefused);
  }
}

void HostModel::startForwarding() {
  if (forwarding_) return;
  if (!services_.trust.isTrusted()) return sendIssue(IssueScope::voice, needsAccessibility);
  if (std::none_of(std::begin(voiceApplications), std::end(voiceApplications),
                   [this](std::string_view id) { return services_.applications.isRunning(id); })) {
    return sendIssue(IssueScope::voice, needsVoiceApplication);
  }
  if (auto started = services_.voice.start(); !started) {
    stopForwarding();
    return sendIssue(IssueScope::voice, started.error().message);
  }
  lastAudio_ = loop_.uptime();
  forwarding_ = true;
  const std::uint64_t route = ++routeID_;
  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = session_;
  forwardingCheck_ = loop_.after(shortcutDelay, [weak, weakLink, route] {
    auto self = weak.lock();
    auto link = weakLink.lock();
    if (self && link && self->isSession(link)) self->confirmForwarding(route);
  });
}

// The microphone switch takes effect asynchronously; only once the loopback is the default
// input may the voice app be told to listen.
void HostModel::confirmForwarding(std::uint64_t route) {
  if (route != routeID_ || !forwarding_) return;
  if (services_.devices.defaultInputIsLoopback()) {
    pressVoiceShortcut();
    shortcutSent_ = true;
    send(Control{Control::Forwarding{true}});
  } else {
    stopForwarding();
    sendIssue(IssueScope::voice, inputDidNotSwitch);
  }
  changed();
}

void HostModel::stopForwarding() {
  ++routeID_;
  if (shortcutSent_) pressVoiceShortcut();
  shortcutSent_ = false;
  forwarding_ = false;
  audioHealth_.reset();
  services_.voice.stop();
  if (session_) send(Control{Control::Forwarding{false}});
}

void HostModel::pressVoiceShortcut() {
  // The choices read Ctrl, Alt, Shift and Super, so Command is pressed as Super here.
  if (input_) {
    input_->pressKey(voiceShortcutKey, services_.defaults.skyMods(), CommandKey::super);
  }
}

void HostModel::checkVoice() {
  if (!forwarding_) return;
  updateAudioHealth();
  if (loop_.uptime() - lastAudio_ > voiceSilenceLimit) {
    stopForwarding();
    sendIssue(IssueScope::voice, noMicrophoneAudio);
  }
}

void HostModel::sendIssue(IssueScope scope, const std::string& message) {
  if (!session_) return;
  if (viewer_) {
    send(Control{Control::Issue{scope, message}});
  } else {
    send(Control{Control::Error{message}});
  }
}

}  // namespace pavo
