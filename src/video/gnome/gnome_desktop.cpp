#include "video/gnome/gnome_desktop.h"

#include <utility>

#include "video/gnome/mutter_screen_cast.h"
#include "video/gnome/pipewire_screen_stream.h"
#include "video/linux/frame_converter.h"

namespace pavo {

namespace {

constexpr double startSeconds = 5;
// Mutter closes the sessions itself when GNOME locks the screen (and refuses new ones until it
// is unlocked), or when the monitor goes; to the viewer, the computer ended the session.
constexpr char sessionEndedByCompositor[] = "The Mac ended this session.";

}  // namespace

GnomeDesktop::GnomeDesktop(Services services, PixelSize size, bool embeddedCursor,
                           std::shared_ptr<VideoEncoder> encoder, FailureCallback failure)
    : services_(services),
      size_(size),
      embeddedCursor_(embeddedCursor),
      encoder_(std::move(encoder)),
      failure_(std::move(failure)),
      start_(services.loop, services.displays),
      refresh_(std::make_shared<ScreenRefresh>(services.loop, services.bus)) {}

GnomeDesktop::~GnomeDesktop() {
  start_.forget();  // an owner that drops the desktop hears nothing more
  stop();
}

Task GnomeDesktop::start(DisplayID display, StartCompletion completion) {
  std::weak_ptr<GnomeDesktop> weak = weak_from_this();
  // Input from now on waits for this capture's session rather than going nowhere.
  if (!session_ && !start_.stopped()) session_ = services_.sessions.expect();
  return start_.start(display, std::move(completion), [weak, display](DisplayRect) {
    if (auto self = weak.lock()) self->launch(display);
  });
}

void GnomeDesktop::launch(DisplayID display) {
  auto monitor = services_.displays.monitor(display);
  if (!monitor) return finishStart(PavoError{"No active display."});
  std::weak_ptr<GnomeDesktop> weak = weak_from_this();
  // Mutter or PipeWire may never answer; a start does not wait for ever.
  startLimit_ = services_.loop.after(startSeconds, [weak] {
    if (auto self = weak.lock()) self->report("GNOME’s screen capture didn’t start.");
  });
  compositorWatch_ = services_.bus.watchCompositor([weak](bool present) {
    if (auto self = weak.lock(); self && !present) self->report(compositorLost);
  });
  // Not embedded, the cursor comes as metadata: where it is, for the viewer's own cursor.
  auto cursor =
      embeddedCursor_ ? MutterScreenCast::Cursor::embedded : MutterScreenCast::Cursor::metadata;
  cast_ = std::make_unique<MutterScreenCast>(
      services_.bus, monitor->connector, cursor,
      [weak, monitor = *monitor](Result<MutterScreenCast::Stream> stream) {
        if (auto self = weak.lock()) self->connectStream(monitor, stream);
      },
      [weak] {
        if (auto self = weak.lock()) self->report(sessionEndedByCompositor);
      });
}

void GnomeDesktop::connectStream(const MutterMonitor& monitor,
                                 Result<MutterScreenCast::Stream> started) {
  // Cancelled while the capture was starting: no capture is left running.
  if (start_.abandoned()) return stop();
  if (!started) return report(started.error().message);
  auto converter = std::make_shared<FrameConverter>(size_.width, size_.height);
  std::weak_ptr<GnomeDesktop> weak = weak_from_this();
  auto stream = PipeWireScreenStream::connect(
      services_.pipewire, started->node, monitor.pixelWidth, monitor.pixelHeight,
      [weak, &loop = services_.loop,
       session = RemoteSession{0, started->remotePath, started->streamPath, monitor.bounds}] {
        loop.post([weak, session] {
          if (auto self = weak.lock()) self->streaming(session);
        });
      },
      [converter, encoder = encoder_, refresh = refresh_](const BgraPicture& picture) {
        // Null while the encoder still holds every pooled frame: the screen is asked for again.
        auto frame = converter->convert(picture, systemUptime());
        if (!frame) return refresh->pictureMissing();
        refresh->pictureTaken();
        encoder->encode(frame);
      },
      [weak, &loop = services_.loop](const std::string& message) {
        loop.post([weak, message] {
          if (auto self = weak.lock()) self->report(message);
        });
      },
      embeddedCursor_ ? PipeWireScreenStream::Cursor() : followCursor(monitor),
      [refresh = refresh_] { refresh->pictureMissing(); });
  if (!stream) return report(stream.error().message);
  stream_ = std::move(*stream);
}

// Stream pixels are the monitor's own; its bounds may be scaled in the layout.
PipeWireScreenStream::Cursor GnomeDesktop::followCursor(const MutterMonitor& monitor) {
  if (monitor.pixelWidth <= 0 || monitor.pixelHeight <= 0) return nullptr;
  return [&displays = services_.displays, monitor](int x, int y) {
    displays.cursorMoved({monitor.bounds.x + x * monitor.bounds.width / monitor.pixelWidth,
                          monitor.bounds.y + y * monitor.bounds.height / monitor.pixelHeight});
  };
}

void GnomeDesktop::streaming(const RemoteSession& session) {
  if (start_.stopped()) return;
  if (start_.abandoned()) return stop();
  // Input goes through the session only now: Mutter maps absolute positions through the
  // stream's agreed size.
  services_.sessions.ready(session_, session);
  refresh_->attach(session.remotePath);
  finishStart({});
}

void GnomeDesktop::finishStart(Result<void> outcome) {
  startLimit_.invalidate();
  start_.finish(std::move(outcome));
}

void GnomeDesktop::stop() {
  // Comes first, so anything the teardown sets off finds the desktop stopped and report stays
  // silent.
  start_.stop();
  startLimit_.invalidate();
  compositorWatch_.reset();
  if (session_) services_.sessions.remove(std::exchange(session_, 0));
  stream_.reset();
  // Stopped but not destroyed, because stop can be reached from the cast's own callback through
  // connectStream.
  if (cast_) cast_->stop();
}

void GnomeDesktop::report(const std::string& message) {
  // A capture that fails before it runs fails its start.
  if (start_.underWay()) {
    // The order matters: this hands over the actual message, whereas stopping first would end the
    // start with startCancelled.
    finishStart(PavoError{message});
    return stop();
  }
  if (!start_.stopped() && failure_) failure_(message);
}

Result<std::shared_ptr<Desktop>> makeGnomeDesktop(GnomeDesktop::Services services,
                                                  const DesktopSettings& settings,
                                                  PacketOutput output, FailureCallback failure) {
  auto monitor = services.displays.monitor(settings.display);
  if (!monitor || monitor->bounds.width <= 1 || monitor->bounds.height <= 1) {
    return PavoError{"Display unavailable."};
  }
  // A scaled monitor has more pixels than points; the stream never exceeds its pixels.
  double pixelsPerPoint = monitor->pixelWidth / monitor->bounds.width;
  // For example, 3840 pixels across 1920 points gives 2 pixels per point.
  PixelSize size = streamSize(settings.scale, settings.detail, monitor->bounds.width,
                              monitor->bounds.height, pixelsPerPoint);
  // failure is not moved here, as the desktop takes it below: encoder and capture errors reach the
  // same owner.
  auto encoder = makeVideoEncoder(services.loop, size.width, size.height, settings.codec,
                                  std::move(output), failure);
  if (!encoder) return encoder.error();
  return std::shared_ptr<Desktop>(std::make_shared<GnomeDesktop>(
      services, size, settings.embeddedCursor, std::move(*encoder), std::move(failure)));
}

}  // namespace pavo
