/*
 * Acts on what the viewer sends once its session runs. A packet is sorted by kind, a control
 * message is decoded, checked against the session's state (switching displays, only observing) and
 * then passed to the handler for its type, with input as the fallback. Handlers work on the shared
 * `session_`, whose parts may be absent, so each is tested before use. A request that can't be met
 * is answered with an issue and the session goes on, while a lost display connection ends it
 * through `pipelineFailed`.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "host/host_model.h"

namespace pavo {

namespace {

constexpr std::int64_t viewportMinimum = 100;
constexpr std::int64_t viewportMaximum = 8192;

const std::string secureFieldFailed =
    "Select a supported secure password field on the Mac. Nothing was typed.";
const std::string clipboardUnavailable = "The Mac clipboard must contain up to 4 KB of text.";
const std::string clipboardRefused = "Couldn’t update the Mac clipboard.";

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
      if (session_.window) session_.window->acknowledge();
      break;
    case Kind::audio:
      // Voice that arrives while forwarding is off is dropped without closing the link, so packets
      // still under way after a stop do no harm.
      if (!session_.voice.forwarding) break;
      if (auto played = services_.voice.receive(packet.data); !played) {
        stopForwarding();
        sendIssue(IssueScope::voice, played.error().message);
        changed();
      } else {
        // Only a packet that was played counts as the last audio heard.
        session_.voice.lastAudio = loop_.uptime();
      }
      break;
    case Kind::control:
      if (auto message = decodeControl(packet.data)) {
        handleControl(*message);
        changed();
      } else if (auto link = session_.link) {
        // A control message that can't be decoded ends the session. The local copy keeps the link
        // alive during the call even if `session_.link` is cleared meanwhile.
        link->close(Link::defaultReason);
      }
      break;
    default:
      if (auto link = session_.link) link->close(Link::defaultReason);
      break;
  }
}

// Whether a message is held back while the viewer only observes or a display switch runs. Turning
// voice on is restricted but turning it off is not, so a viewer can always get out of it. Types
// not named here count as restricted, so a new control type is held back until it is listed.
bool HostModel::isRestricted(const Control& message) {
  if (auto* sky = message.get<Control::Sky>()) return sky->on;
  return !(message.is<Control::Viewer>() || message.is<Control::Observe>() ||
           message.is<Control::Quality>() || message.is<Control::Disconnect>());
}

// Restricted messages are dropped without an answer during a switch or while observing; the others
// pass at any time. A key press sent during a switch is therefore lost, while a quality change
// still goes through.
void HostModel::handleControl(const Control& message) {
  if (isRestricted(message) && session_.switching) {
    // Only a newer choice of the virtual display may replace a running switch.
    auto* select = message.get<Control::SelectDisplay>();
    if (select && select->target.isVirtual() && !session_.observing &&
        services_.trust.isTrusted()) {
      selectDisplay(select->target, clampToInt(select->width), clampToInt(select->height), false);
    }
    return;
  }
  if (isRestricted(message) && session_.observing) return;

  if (auto* viewer = message.get<Control::Viewer>()) {
    changePreferences(viewer->preferences);
  } else if (auto* observe = message.get<Control::Observe>()) {
    setObserving(observe->viewOnly);
  } else if (auto* select = message.get<Control::SelectDisplay>()) {
    // Only a virtual display needs trust; choosing one without it is ignored.
    if (!select->target.isVirtual() || services_.trust.isTrusted()) {
      selectDisplay(select->target, clampToInt(select->width), clampToInt(select->height), false);
    }
  } else if (auto* viewport = message.get<Control::Viewport>()) {
    handleViewport(*viewport);
  } else if (auto* quality = message.get<Control::Quality>()) {
    if (session_.desktop) session_.desktop->encoder().setQuality(quality->quality);
  } else if (auto* secure = message.get<Control::SecureField>()) {
    // A session without input counts as a failure too, so the viewer learns that nothing was
    // typed.
    if (!session_.input || !session_.input->typeSecure(secure->text)) {
      sendIssue(IssueScope::clipboard, secureFieldFailed);
    }
  } else if (auto* sky = message.get<Control::Sky>()) {
    sky->on ? startForwarding() : stopForwarding();
  } else if (auto* request = message.get<Control::RequestClipboard>()) {
    handleClipboardRequest(*request);
  } else if (auto* clipboard = message.get<Control::SetClipboard>()) {
    handleSetClipboard(*clipboard);
  } else if (message.is<Control::ToggleWindow>()) {
    // Ignored while voice is being forwarded.
    if (!session_.voice.forwarding) pressVoiceShortcut();
  } else if (message.is<Control::Disconnect>()) {
    if (auto link = session_.link) link->close(Link::defaultReason);
  } else {
    handleInput(message);
  }
}

// Turning observing on gives up what control had set: held keys, voice and the adjusted display
// size. Turning it off only clears the flag, so the viewer has to ask for those again.
void HostModel::setObserving(bool on) {
  session_.observing = on;
  if (!on) return;
  // The viewer's later key releases are restricted and would be dropped while observing, so a key
  // held now would otherwise stay down.
  if (session_.input) session_.input->releaseHeld();
  if (session_.voice.forwarding) stopForwarding();
  restoreSizing();
}

void HostModel::changePreferences(const ViewerPreferences& preferences) {
  // Without earlier preferences the session was opened by `StartDesktop`, and it keeps running
  // without them.
  if (!session_.viewer || *session_.viewer == preferences) return;
  // Copied, because `session_.viewer` is overwritten before the comparisons below.
  const ViewerPreferences before = *session_.viewer;
  const StreamScale scaleBefore = session_.adaptive.scale;
  session_.viewer = preferences;
  if (preferences.quality != before.quality) {
    // What was adapted under the old quality no longer applies, so adaptation starts afresh and
    // the window takes over the fresh limit.
    session_.adaptive = AdaptiveVideo{};
    if (session_.window) session_.window->setLimit(session_.adaptive.limit);
  }
  // These changes need a new desktop stream; for the rest a new bitrate on the running encoder is
  // enough.
  const bool rebuild =
      preferences.codec != before.codec || preferences.localCursor != before.localCursor ||
      preferences.quality != before.quality || preferences.videoRevision != before.videoRevision ||
      session_.adaptive.scale != scaleBefore;
  if (rebuild) {
    startDesktop(false);
  } else if (session_.desktop) {
    session_.desktop->encoder().setBitrate(targetBitrate());
  }
}

// Fits the display to the viewer's window, or undoes that. It applies only to a display that isn't
// virtual, and only with input, preferences, the host's permission to resize and trust.
void HostModel::handleViewport(const Control::Viewport& viewport) {
  if (selectionIsVirtual() || !session_.input || !session_.viewer || !allowResize_ ||
      !services_.trust.isTrusted()) {
    return;
  }
  // Tested before the range, so a request to undo works whatever width and height it carries.
  if (!viewport.adjust) {
    restoreSizing();
    return;
  }
  // Both sides must be within 100 to 8192: 951 x 669 is applied, 99 x 669 is ignored without an
  // issue.
  if (!inViewportRange(viewport.width) || !inViewportRange(viewport.height)) return;
  session_.input->releaseHeld();
  auto applied =
      services_.sizing.apply(session_.input->display(), static_cast<double>(viewport.width),
                             static_cast<double>(viewport.height));
  if (!applied) sendIssue(IssueScope::display, applied.error().message);
}

// Passes the input on, then reports where the pointer ended up to a viewer that doesn't draw its
// own.
void HostModel::handleInput(const Control& message) {
  if (session_.input) {
    session_.input->handle(message);
    // A display that went away ends the session as a failed capture does.
    if (auto live = services_.events.connection(); !live) {
      return pipelineFailed(generation_, live.error().message);
    }
  }
  if (session_.viewer && session_.viewer->localCursor) {
    // Forgotten, so that the position is sent again once the viewer stops drawing the cursor
    // itself, even if the pointer hasn't moved.
    session_.lastPoint.reset();
    return;
  }
  if (!session_.input) return;
  // The position just posted is preferred, and the display's own answer is used only when there is
  // none. An unchanged point isn't sent again.
  std::optional<DisplayPoint> point = session_.input->recentPost();
  if (!point) point = services_.displays.cursorPosition();
  if (!point || session_.lastPoint == point) return;
  session_.lastPoint = point;
  sendCursorPoint(*point);
}

void HostModel::handleClipboardRequest(const Control::RequestClipboard& request) {
  std::optional<std::string> text = hasControl_ ? services_.pasteboard.readText() : std::nullopt;
  // Tested after the read, because a missing text may mean that the connection is gone, which ends
  // the session instead of raising an issue.
  if (auto live = services_.pasteboard.connection(); hasControl_ && !live) {
    return pipelineFailed(generation_, live.error().message);
  }
  // Text of exactly `clipboardLimit` bytes still passes, and empty text is a valid answer. No
  // control, no text and too much text all end in the same issue below.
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
  // Dropped without an issue, unlike a write that the pasteboard refuses.
  if (!hasControl_ || request.text.size() > clipboardLimit) return;
  if (!services_.pasteboard.writeText(request.text)) {
    if (auto live = services_.pasteboard.connection(); !live) {
      return pipelineFailed(generation_, live.error().message);
    }
    sendIssue(IssueScope::clipboard, clipboardRefused);
  }
}

void HostModel::sendIssue(IssueScope scope, const std::string& message) {
  if (!session_.link) return;
  // A session opened without preferences gets a plain error, which carries no scope.
  if (session_.viewer) {
    send(Control{Control::Issue{scope, message}});
  } else {
    send(Control{Control::Error{message}});
  }
}

}  // namespace pavo
