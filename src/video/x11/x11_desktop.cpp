#include "video/x11/x11_desktop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <tuple>
#include <utility>

#include "video/frame_gate.h"
#include "video/linux/frame_converter.h"
#include "video/x11/x11_screen.h"
#include "x11/x_connection.h"

namespace pavo {

namespace {

// The pointer has no events to wait for; a drawn-in cursor is looked at once per frame.
constexpr double pointerPoll = CaptureClock::interval;
constexpr double idleWait = 0.25;

}  // namespace

X11Desktop::X11Desktop(MainLoop& loop, DisplayServer& displays, PixelSize size, bool embeddedCursor,
                       std::shared_ptr<VideoEncoder> encoder, FailureCallback failure)
    : loop_(loop),
      size_(size),
      embeddedCursor_(embeddedCursor),
      encoder_(std::move(encoder)),
      failure_(std::move(failure)),
      start_(loop, displays),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      queue_(std::make_unique<WorkQueue>("Pavo.screen")) {}

X11Desktop::~X11Desktop() {
  start_.forget();  // an owner that drops the desktop hears nothing more
  stop();
  queue_.reset();
}

Task X11Desktop::start(DisplayID display, StartCompletion completion) {
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  return start_.start(display, std::move(completion), [weak, display](DisplayRect rect) {
    if (auto self = weak.lock()) self->launch(display, rect);
  });
}

void X11Desktop::launch(DisplayID display, DisplayRect rect) {
  capturing_ = true;
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  queue_->post([this, weak, display, rect] {
    auto screen = X11Screen::open(display, rect, embeddedCursor_);
    Result<void> outcome = screen ? Result<void>() : Result<void>(screen.error());
    loop_.post([weak, outcome] {
      if (auto self = weak.lock()) self->started(outcome);
    });
    if (screen) captureLoop(**screen);
  });
}

void X11Desktop::started(Result<void> outcome) {
  // Cancelled while the capture was starting: no capture is left running.
  if (start_.abandoned()) {
    if (outcome) stop();
    return;
  }
  start_.finish(std::move(outcome));
}

void X11Desktop::stop() {
  start_.stop();
  capturing_ = false;
  if (wakeFd_) {
    std::uint64_t one = 1;
    std::ignore = ::write(wakeFd_.get(), &one, sizeof one);
  }
}

void X11Desktop::captureLoop(X11Screen& screen) {
  FrameConverter converter(size_.width, size_.height);
  CaptureClock clock;
  while (capturing_) {
    double timeout = clock.pending()   ? clock.delay(systemUptime())
                     : embeddedCursor_ ? pointerPoll
                                       : idleWait;
    bool changed = screen.waitForChange(timeout, wakeFd_.get());
    std::uint64_t drained = 0;
    std::ignore = ::read(wakeFd_.get(), &drained, sizeof drained);
    if (screen.lost()) return report(xConnectionLost);
    const double now = systemUptime();
    if (changed) clock.changed(now);
    if (!clock.pending() || clock.delay(now) > 0 || !capturing_) continue;
    auto grabbed = screen.grab();
    if (!grabbed) return report(grabbed.error().message);
    clock.captured(now);
    // Reconfigured under the grab, or switched off: the screen says when there is a picture.
    if (!*grabbed) continue;
    auto frame = converter.convert(**grabbed, now);
    // Every pooled frame still held downstream: the change stays due for the next frame.
    if (!frame) {
      clock.changed(now);
      continue;
    }
    encoder_->encode(std::move(frame));
    if (screen.takeQueuedChange()) clock.changedDuringCapture(systemUptime());
  }
}

void X11Desktop::report(std::string message) {
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  loop_.post([weak, message] {
    if (auto self = weak.lock()) self->failure_(message);
  });
}

Result<std::shared_ptr<Desktop>> makeX11Desktop(MainLoop& loop, DisplayServer& displays,
                                                const DesktopSettings& settings,
                                                PacketOutput output, FailureCallback failure) {
  auto bounds = displays.bounds(settings.display);
  if (!bounds || bounds->width <= 1 || bounds->height <= 1) {
    return PavoError{"Display unavailable."};
  }
  // One pixel per point on X11: never a stream larger than the display's own pixels.
  PixelSize size = streamSize(settings.scale, settings.detail, bounds->width, bounds->height, 1);
  auto encoder =
      makeVideoEncoder(loop, size.width, size.height, settings.codec, std::move(output), failure);
  if (!encoder) return encoder.error();
  return std::shared_ptr<Desktop>(std::make_shared<X11Desktop>(
      loop, displays, size, settings.embeddedCursor, std::move(*encoder), std::move(failure)));
}

}  // namespace pavo
