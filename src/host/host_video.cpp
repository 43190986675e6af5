#include <cmath>
#include <utility>

#include "host/host_model.h"

namespace pavo {

namespace {

constexpr double reportInterval = 1.0;

bool supportsMonitors(const std::optional<ViewerPreferences>& viewer) {
  return viewer && viewer->supportsMonitors.value_or(false);
}

}  // namespace

void HostModel::startDesktop(bool welcome) {
  if (switching_ || !session_ || !window_ || !input_) return;
  const std::uint64_t generation = ++generation_;
  std::exchange(capture_, {}).cancel();
  if (desktop_) desktop_->stop();
  DisplayRect bounds = input_->displayBounds();
  screenSize_ = DisplayRect{0, 0, bounds.width, bounds.height};

  std::weak_ptr<HostModel> weak = weak_from_this();
  DesktopSettings settings{input_->display(), adaptive_.scale,
                           viewer_ ? viewer_->codec : StreamCodec::h264,
                           !(viewer_ && viewer_->localCursor), detailFlag()};
  auto made = services_.makeDesktop(
      settings,
      [weak, generation](Packet packet, std::function<void()> completion) {
        if (auto self = weak.lock()) {
          self->pipelineOutput(generation, std::move(packet), std::move(completion));
        } else if (completion) {
          completion();
        }
      },
      [weak, generation](const std::string& message) {
        if (auto self = weak.lock()) self->pipelineFailed(generation, message);
      });
  if (!made) {
    if (movedToMain(welcome)) return;
    setNotice(made.error().message);
    endSession(made.error().message);
    return;
  }
  desktop_ = std::move(*made);
  desktop_->encoder().setBitrate(targetBitrate());

  const int width = desktop_->width();
  const int height = desktop_->height();
  if (welcome)
    send(Control{Control::Welcome{hostName(), width, height, services_.trust.isTrusted()}});
  if (viewer_) {
    send(
        Control{Control::Negotiate{desktop_->encoder().codec(), width, height, viewer_->localCursor,
                                   static_cast<std::int64_t>(std::trunc(screenSize_.width)),
                                   static_cast<std::int64_t>(std::trunc(screenSize_.height))}});
    send(Control{Control::DisplayOptions{allowResize_ && !selectionIsVirtual()}});
    sendMonitors();
    sendCursor(true);
  }

  capture_ = desktop_->start(input_->display(), [weak, generation](Result<void> result) {
    auto self = weak.lock();
    if (!self || result) return;
    self->pipelineFailed(generation, result.error().message);
  });
}

void HostModel::pipelineOutput(std::uint64_t generation, Packet packet,
                               std::function<void()> completion) {
  if (generation == generation_ && window_) {
    window_->send(packet.kind, std::move(packet.data), std::move(completion));
  } else if (completion) {
    completion();
  }
}

void HostModel::pipelineFailed(std::uint64_t generation, const std::string& message) {
  if (generation != generation_ || movedToMain(false)) return;
  setNotice(message);
  endSession(message);
}

// A pipeline that fails because its screen went away (switched off a moment after its
// `negotiate`, say) does what the display watch would do a moment later: the session goes on
// with the main display. Nothing to go to when no display is left.
bool HostModel::movedToMain(bool welcome) {
  if (!connected_ || !supportsMonitors(viewer_) || switching_ || !shownDisplayGone() ||
      services_.displays.mainDisplay() == 0) {
    return false;
  }
  selectDisplay(DisplayTarget::main(), 0, 0, welcome);
  return true;
}

bool HostModel::shownDisplayGone() {
  if (!input_) return false;
  const DisplayID shown = input_->display();
  return !services_.displays.isActive(shown) || shown != services_.monitors.currentDisplay();
}

void HostModel::measured(double ageMS, int inFlight, double now) {
  if (!viewer_ || viewer_->quality != VideoQuality::automatic) return;
  const std::int64_t bitrate = adaptive_.bitrate;
  const StreamScale scale = adaptive_.scale;
  adaptive_.measure(inFlight, ageMS, now);
  if (window_) window_->setLimit(adaptive_.limit);
  if (adaptive_.scale != scale) {
    // The stream size follows the scale, so only a new desktop can apply it.
    startDesktop(false);
  } else if (adaptive_.bitrate != bitrate && desktop_) {
    desktop_->encoder().setBitrate(targetBitrate());
  }
}

void HostModel::selectDisplay(const DisplayTarget& target, int width, int height, bool initial) {
  if (!session_ || !supportsMonitors(viewer_)) return;
  if (!initial && !switching_ && target.isVirtual() && target == services_.monitors.selection() &&
      services_.monitors.matches(width, height)) {
    return;
  }
  std::exchange(switching_, {}).cancel();
  const std::uint64_t generation = ++generation_;
  std::exchange(capture_, {}).cancel();
  if (desktop_) desktop_->stop();
  if (input_) input_->releaseHeld();
  restoreSizing();

  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = session_;
  // Cancelling the switch always moves the generation on, so an unchanged generation after
  // the issue was sent means the switch still runs.
  switching_ = services_.monitors.select(
      target, width, height, allowPavoDisplay_, allowPavoPrimary_,
      [weak, weakLink, generation, initial](Result<void> result) {
        auto self = weak.lock();
        if (!self) return;
        if (!result) {
          // Whatever the switch left behind goes; the session goes on with the main display.
          self->services_.monitors.reset();
          self->sendIssue(IssueScope::display, result.error().message);
        }
        auto link = weakLink.lock();
        if (link && self->isSession(link) && self->generation_ == generation) {
          self->finishSwitch(link, initial);
        }
        self->changed();
      });
}

void HostModel::finishSwitch(std::shared_ptr<Link> link, bool initial) {
  if (!isSession(link)) return;
  switching_ = {};
  sentMonitors_.reset();
  makeInput(services_.monitors.currentDisplay());
  startDesktop(initial);
}

void HostModel::sendMonitors() {
  if (!supportsMonitors(viewer_) || switching_) return;
  MonitorController& monitors = services_.monitors;
  std::vector<MonitorInfo> screens = monitors.screens();
  if (auto virtualID = monitors.virtualID()) {
    std::erase_if(screens, [&](const MonitorInfo& screen) { return screen.id == *virtualID; });
  }
  const bool available = monitors.virtualAvailable();
  MonitorList list{std::move(screens),
                   monitors.selection(),
                   available && allowPavoDisplay_,
                   available && allowPavoPrimary_ && allowPavoDisplay_,
                   available,
                   hasAudio_};
  if (sentMonitors_ && *sentMonitors_ == list) return;
  sentMonitors_ = list;
  send(Control{Control::Monitors{std::move(list)}});
}

void HostModel::sendCursor(bool force) {
  if (!input_) return;
  auto location = services_.displays.cursorPosition();
  if (!location) return;
  DisplayRect bounds = input_->displayBounds();
  if (bounds.width <= 0 || bounds.height <= 0) return;
  if (!force && lastPoint_ == location) return;
  lastPoint_ = location;
  sendCursorPoint(*location);
}

// Positions relative to the displayed screen; a cursor on another screen lies outside 0 to 1.
void HostModel::sendCursorPoint(const DisplayPoint& point) {
  if (!input_) return;
  DisplayRect bounds = input_->displayBounds();
  if (bounds.width <= 0 || bounds.height <= 0) return;
  send(Control{
      Control::Cursor{(point.x - bounds.x) / bounds.width, (point.y - bounds.y) / bounds.height}});
}

void HostModel::watchDisplays() {
  if (!connected_ || !supportsMonitors(viewer_) || switching_) return;
  sendMonitors();
  if (shownDisplayGone()) selectDisplay(DisplayTarget::main(), 0, 0, false);
}

void HostModel::watchScreenSize() {
  if (switching_ || !input_) return;
  DisplayRect bounds = input_->displayBounds();
  if (bounds.width == screenSize_.width && bounds.height == screenSize_.height) return;
  if (!connected_ || !viewer_) return;
  input_->releaseHeld();
  startDesktop(false);
}

void HostModel::sendReport() {
  if (!viewer_ || !window_ || !desktop_) return;
  const double now = loop_.uptime();
  if (lastReport_ && now - *lastReport_ < reportInterval) return;
  lastReport_ = now;
  std::optional<VoiceStatus> voice = forwarding_ ? services_.voice.status() : std::nullopt;
  LinkReport report{targetBitrate(),
                    window_->ageMS(),
                    static_cast<std::int64_t>(window_->sent().size()),
                    desktop_->encoder().encodeMS(),
                    voice ? voice->underruns : 0,
                    voice ? voice->discardedBytes / voiceBytesPerMS : 0,
                    voice ? voice->bufferedMS : 0};
  send(Control{Control::Report{report}});
}

std::int64_t HostModel::targetBitrate() const {
  if (!viewer_ || viewer_->quality == VideoQuality::automatic) return adaptive_.bitrate;
  return presetBitrate(viewer_->quality);
}

bool HostModel::detailFlag() const {
  const bool saver = viewer_ && viewer_->quality == VideoQuality::saver;
  const bool detail = viewer_ && viewer_->quality == VideoQuality::detail;
  return services_.monitors.selection().isVirtual() ? !saver : detail;
}

bool HostModel::selectionIsVirtual() {
  return services_.monitors.selection().isVirtual();
}

void HostModel::restoreSizing() {
  if (!services_.sizing.restore()) setNotice(restoreResolution);
}

void HostModel::makeInput(DisplayID display) {
  input_ = std::make_unique<MacInput>(
      display,
      MacInputServices{services_.displays, services_.events, services_.secureField, loop_});
}

}  // namespace pavo
