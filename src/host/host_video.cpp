/*
 * Runs the picture side of a session: it starts and replaces the desktop pipeline, moves the
 * session between displays and tells the viewer about monitors, cursor and link quality.
 * selectDisplay stops the pipeline and begins an asynchronous switch; finishSwitch then builds the
 * input for the new display and calls startDesktop, which creates the encoder and capture. Both
 * steps raise generation_, and callbacks carry the number they were made with, so late results of
 * a replaced pipeline are recognised. While session_.switching is set, the watchers, sendMonitors
 * and startDesktop do nothing.
 */
#include <cmath>
#include <utility>

#include "host/host_model.h"

namespace pavo {

namespace {

constexpr double reportInterval = 1.0;

// No viewer, or one that left the field out, counts as not supporting monitors.
bool supportsMonitors(const std::optional<ViewerPreferences>& viewer) {
  return viewer && viewer->supportsMonitors.value_or(false);
}

}  // namespace

void HostModel::startDesktop(bool welcome) {
  if (session_.switching || !session_.link || !session_.window || !session_.input) return;
  // Raised before the old pipeline is stopped: if it ran as 7 and this makes 8, packets it still
  // delivers fail the comparison in pipelineOutput and its errors are ignored by pipelineFailed.
  const std::uint64_t generation = ++generation_;
  std::exchange(session_.capture, {}).cancel();
  if (session_.desktop) session_.desktop->stop();
  DisplayRect bounds = session_.input->displayBounds();
  // Just the size is kept, with the origin at zero; watchScreenSize compares against it to notice
  // a resolution change.
  session_.screenSize = DisplayRect{0, 0, bounds.width, bounds.height};

  std::weak_ptr<HostModel> weak = weak_from_this();
  DesktopSettings settings{session_.input->display(), session_.adaptive.scale,
                           session_.viewer ? session_.viewer->codec : StreamCodec::h264,
                           !(session_.viewer && session_.viewer->localCursor), detailFlag()};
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
    // The replacement start takes over the welcome flag, since this attempt failed before any
    // Welcome was sent.
    if (movedToMain(welcome)) return;
    setNotice(made.error().message);
    endSession(made.error().message);
    return;
  }
  session_.desktop = std::move(*made);
  session_.desktop->encoder().setBitrate(targetBitrate());

  const int width = session_.desktop->width();
  const int height = session_.desktop->height();
  // Sent on the first start of a session; restarts for a new scale or screen size pass false and
  // announce the new size through Negotiate alone.
  if (welcome)
    send(Control{Control::Welcome{hostName(), width, height, services_.trust.isTrusted()}});
  if (session_.viewer) {
    send(Control{Control::Negotiate{
        session_.desktop->encoder().codec(), width, height, session_.viewer->localCursor,
        static_cast<std::int64_t>(std::trunc(session_.screenSize.width)),
        static_cast<std::int64_t>(std::trunc(session_.screenSize.height))}});
    send(Control{Control::DisplayOptions{allowResize_ && !selectionIsVirtual()}});
    sendMonitors();
    // Forced, so the viewer gets a position for the new picture even if the cursor has not moved
    // since the last one sent.
    sendCursor(true);
  }

  session_.capture =
      session_.desktop->start(session_.input->display(), [weak, generation](Result<void> result) {
        auto self = weak.lock();
        // A result that holds true is a successful start and needs no action; an error goes the
        // same way as a later pipeline failure.
        if (!self || result) return;
        self->pipelineFailed(generation, result.error().message);
      });
}

void HostModel::pipelineOutput(std::uint64_t generation, Packet packet,
                               std::function<void()> completion) {
  if (generation == generation_ && session_.window) {
    session_.window->send(packet.kind, std::move(packet.data), std::move(completion));
  } else if (completion) {
    // A dropped packet still completes, so whoever waits for the completion is not left hanging.
    completion();
  }
}

void HostModel::pipelineFailed(std::uint64_t generation, const std::string& message) {
  // The generation is checked first, so a stale failure cannot trigger a move to the main display.
  // The session ends if no move was possible.
  if (generation != generation_ || movedToMain(false)) return;
  setNotice(message);
  endSession(message);
}

// A pipeline that fails because its screen went away (switched off a moment after its
// `negotiate`, say) does what the display watch would do a moment later: the session goes on
// with the main display. Nothing to go to when no display is left.
bool HostModel::movedToMain(bool welcome) {
  // The switching test keeps a failure from starting a second switch over one under way; a main
  // display of 0 means there is none to go to.
  if (!session_.connected || !supportsMonitors(session_.viewer) || session_.switching ||
      !shownDisplayGone() || services_.displays.mainDisplay() == 0) {
    return false;
  }
  selectDisplay(DisplayTarget::main(), 0, 0, welcome);
  return true;
}

bool HostModel::shownDisplayGone() {
  if (!session_.input) return false;
  const DisplayID shown = session_.input->display();
  // Also true when the shown display is still active but the monitor controller has meanwhile
  // settled on another one.
  return !services_.displays.isActive(shown) || shown != services_.monitors.currentDisplay();
}

void HostModel::measured(double ageMS, int inFlight, double now) {
  if (!session_.viewer || session_.viewer->quality != VideoQuality::automatic) return;
  // Both values are copied before measure changes them, so the comparisons below see what this
  // sample altered. A preset quality returned above and is never adapted.
  const std::int64_t bitrate = session_.adaptive.bitrate;
  const StreamScale scale = session_.adaptive.scale;
  session_.adaptive.measure(inFlight, ageMS, now);
  if (session_.window) session_.window->setLimit(session_.adaptive.limit);
  if (session_.adaptive.scale != scale) {
    // The stream size follows the scale, so only a new desktop can apply it.
    startDesktop(false);
  } else if (session_.adaptive.bitrate != bitrate && session_.desktop) {
    session_.desktop->encoder().setBitrate(targetBitrate());
  }
}

void HostModel::selectDisplay(const DisplayTarget& target, int width, int height, bool initial) {
  if (!session_.link || !supportsMonitors(session_.viewer)) return;
  // Asking again for the virtual display that is already selected at a matching size would
  // needlessly restart the stream. An initial selection goes on regardless, because it has to lead
  // to the Welcome, and so does one that replaces a running switch.
  if (!initial && !session_.switching && target.isVirtual() &&
      target == services_.monitors.selection() && services_.monitors.matches(width, height)) {
    return;
  }
  std::exchange(session_.switching, {}).cancel();
  const std::uint64_t generation = ++generation_;
  std::exchange(session_.capture, {}).cancel();
  if (session_.desktop) session_.desktop->stop();
  // Held keys and buttons are let go through the old input, which finishSwitch replaces; the new
  // one would not know of them.
  if (session_.input) session_.input->releaseHeld();
  restoreSizing();

  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = session_.link;
  // Cancelling the switch always moves the generation on, so an unchanged generation after
  // the issue was sent means the switch still runs.
  session_.switching = services_.monitors.select(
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
        // The link is checked as well as the generation, so a switch that completes after its
        // session was replaced cannot start a desktop in the next one.
        if (link && self->isSession(link) && self->generation_ == generation) {
          self->finishSwitch(link, initial);
        }
        self->changed();
      });
}

void HostModel::finishSwitch(std::shared_ptr<Link> link, bool initial) {
  if (!isSession(link)) return;
  // The order counts: startDesktop returns at once while switching is set, and it reads the
  // display and its bounds from the input made here. Clearing sentMonitors makes the list go out
  // again even if it equals the last one.
  session_.switching = {};
  session_.sentMonitors.reset();
  makeInput(services_.monitors.currentDisplay());
  startDesktop(initial);
}

void HostModel::sendMonitors() {
  if (!supportsMonitors(session_.viewer) || session_.switching) return;
  MonitorController& monitors = services_.monitors;
  std::vector<MonitorInfo> screens = monitors.screens();
  if (auto virtualID = monitors.virtualID()) {
    // The virtual screen is left out of the list of screens; the viewer learns of it through the
    // selection and the availability flags.
    std::erase_if(screens, [&](const MonitorInfo& screen) { return screen.id == *virtualID; });
  }
  const bool available = monitors.virtualAvailable();
  MonitorList list{std::move(screens),
                   monitors.selection(),
                   available && allowPavoDisplay_,
                   available && allowPavoPrimary_ && allowPavoDisplay_,
                   available,
                   hasAudio_};
  // Callers may run this repeatedly; an unchanged list costs no message.
  if (session_.sentMonitors && *session_.sentMonitors == list) return;
  session_.sentMonitors = list;
  send(Control{Control::Monitors{std::move(list)}});
}

void HostModel::sendCursor(bool force) {
  if (!session_.input) return;
  auto location = services_.displays.cursorPosition();
  if (!location) return;
  DisplayRect bounds = session_.input->displayBounds();
  // Bounds without an area would make sendCursorPoint divide by zero. Returning before lastPoint
  // is stored lets the same position be sent once the bounds are usable.
  if (bounds.width <= 0 || bounds.height <= 0) return;
  if (!force && session_.lastPoint == location) return;
  session_.lastPoint = location;
  sendCursorPoint(*location);
}

// Positions relative to the displayed screen; a cursor on another screen lies outside 0 to 1.
void HostModel::sendCursorPoint(const DisplayPoint& point) {
  if (!session_.input) return;
  DisplayRect bounds = session_.input->displayBounds();
  if (bounds.width <= 0 || bounds.height <= 0) return;
  // With bounds starting at x 1920 and 1920 wide, a point at 2880 becomes 0.5 and one at 960
  // becomes -0.5.
  send(Control{
      Control::Cursor{(point.x - bounds.x) / bounds.width, (point.y - bounds.y) / bounds.height}});
}

void HostModel::watchDisplays() {
  if (!session_.connected || !supportsMonitors(session_.viewer) || session_.switching) return;
  // Comes before the switch, because sendMonitors sends nothing once switching is set.
  sendMonitors();
  if (shownDisplayGone()) selectDisplay(DisplayTarget::main(), 0, 0, false);
}

void HostModel::watchScreenSize() {
  if (session_.switching || !session_.input) return;
  DisplayRect bounds = session_.input->displayBounds();
  if (bounds.width == session_.screenSize.width && bounds.height == session_.screenSize.height)
    return;
  // screenSize is left as it was, so the difference is still there for a later call; startDesktop
  // is what stores the new size.
  if (!session_.connected || !session_.viewer) return;
  session_.input->releaseHeld();
  startDesktop(false);
}

void HostModel::sendReport() {
  if (!session_.viewer || !session_.window || !session_.desktop) return;
  const double now = loop_.uptime();
  // The first report goes out at once, later ones at least reportInterval apart.
  if (session_.lastReport && now - *session_.lastReport < reportInterval) return;
  session_.lastReport = now;
  // The voice figures are reported as zero while nothing is forwarded or no status is available.
  std::optional<VoiceStatus> voice =
      session_.voice.forwarding ? services_.voice.status() : std::nullopt;
  LinkReport report{targetBitrate(),
                    session_.window->ageMS(),
                    static_cast<std::int64_t>(session_.window->sent().size()),
                    session_.desktop->encoder().encodeMS(),
                    voice ? voice->underruns : 0,
                    voice ? voice->discardedBytes / voiceBytesPerMS : 0,
                    voice ? voice->bufferedMS : 0};
  send(Control{Control::Report{report}});
}

std::int64_t HostModel::targetBitrate() const {
  // Without preferences the adaptive bitrate applies, as it does for automatic quality.
  if (!session_.viewer || session_.viewer->quality == VideoQuality::automatic)
    return session_.adaptive.bitrate;
  return presetBitrate(session_.viewer->quality);
}

bool HostModel::detailFlag() const {
  const bool saver = session_.viewer && session_.viewer->quality == VideoQuality::saver;
  const bool detail = session_.viewer && session_.viewer->quality == VideoQuality::detail;
  // A virtual display gets detail unless the viewer chose saver, a real one just when it chose
  // detail: automatic gives true on the first and false on the second.
  return services_.monitors.selection().isVirtual() ? !saver : detail;
}

bool HostModel::selectionIsVirtual() {
  return services_.monitors.selection().isVirtual();
}

void HostModel::restoreSizing() {
  if (!services_.sizing.restore()) setNotice(restoreResolution);
}

void HostModel::makeInput(DisplayID display) {
  session_.input = std::make_unique<MacInput>(
      display,
      MacInputServices{services_.displays, services_.events, services_.secureField, loop_});
}

}  // namespace pavo
