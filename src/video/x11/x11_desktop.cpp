#include "video/x11/x11_desktop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "video/linux/frame_converter.h"
#include "video/x11/x11_screen.h"

namespace pavo {

namespace {

constexpr double frameInterval = 1.0 / 60;
constexpr double idleWait = 0.25;

}  // namespace

X11Desktop::X11Desktop(MainLoop& loop, DisplayServer& displays, PixelSize size, bool embeddedCursor,
                       std::shared_ptr<VideoEncoder> encoder, FailureCallback failure)
    : loop_(loop),
      size_(size),
      embeddedCursor_(embeddedCursor),
      encoder_(std::move(encoder)),
      failure_(std::move(failure)),
      wait_(loop, displays),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      queue_(std::make_unique<WorkQueue>("Pavo.screen")) {}

X11Desktop::~X11Desktop() {
  startCompletion_ = nullptr;  // an owner that drops the desktop hears nothing more
  stop();
  queue_.reset();
  if (wakeFd_ >= 0) close(wakeFd_);
}

Task X11Desktop::start(DisplayID display, StartCompletion completion) {
  Task task = Task::make();
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  if (stopped_ || startCompletion_) {
    task.post(loop_, [weak, completion] {
      if (weak.lock()) completion(startCancelled);
    });
    return task;
  }
  startCompletion_ = std::move(completion);
  starting_ = task;
  wait_.start(display, task, [weak](Result<DisplayRect> found) {
    auto desktop = weak.lock();
    if (!desktop) return;
    if (!found) return desktop->finishStart(found.error());
    desktop->launch(*found);
  });
  return task;
}

void X11Desktop::launch(DisplayRect rect) {
  capturing_ = true;
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  queue_->post([this, weak, rect] {
    auto screen = X11Screen::open(rect, embeddedCursor_);
    Result<void> outcome = screen ? Result<void>() : Result<void>(screen.error());
    loop_.post([weak, outcome] {
      if (auto self = weak.lock()) self->started(outcome);
    });
    if (screen) captureLoop(**screen);
  });
}

void X11Desktop::started(Result<void> outcome) {
  // Cancelled while the capture was starting: no capture is left running.
  if (starting_.isCancelled()) {
    startCompletion_ = nullptr;
    if (outcome) stop();
    return;
  }
  finishStart(std::move(outcome));
}

void X11Desktop::finishStart(Result<void> outcome) {
  if (auto completion = std::exchange(startCompletion_, nullptr)) completion(std::move(outcome));
}

void X11Desktop::stop() {
  stopped_ = true;
  wait_.cancel();
  capturing_ = false;
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
  }
  // Later, so an owner that stops from inside a callback is not re-entered.
  if (auto completion = std::exchange(startCompletion_, nullptr)) {
    std::weak_ptr<X11Desktop> weak = weak_from_this();
    starting_.post(loop_, [weak, completion] {
      if (weak.lock()) completion(startCancelled);
    });
  }
}

void X11Desktop::captureLoop(X11Screen& screen) {
  FrameConverter converter(size_.width, size_.height);
  std::vector<std::uint8_t> picture;
  std::vector<std::uint8_t> previous;
  double next = 0;
  bool changed = true;
  while (capturing_) {
    double now = systemUptime();
    double timeout = changed           ? std::max(0.0, next - now)
                     : embeddedCursor_ ? frameInterval
                                       : idleWait;
    changed = screen.waitForChange(timeout, wakeFd_);
    std::uint64_t drained = 0;
    [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
    if (screen.lost()) return report("The X server connection was lost.");
    now = systemUptime();
    if (!changed || now < next || !capturing_) continue;
    if (auto grabbed = screen.grab(picture); !grabbed) return report(grabbed.error().message);
    changed = false;
    // A redraw with the same pixels is no change.
    if (picture == previous) continue;
    previous.swap(picture);
    encoder_->encode(converter.convert(previous, screen.width(), screen.height(), now));
    // Frames keep to a 60 Hz grid while they keep up with it, so waking a little late for one
    // frame does not push every later frame back; a capture that fell behind starts afresh.
    next = now - next < frameInterval ? next + frameInterval : now + frameInterval;
  }
}

void X11Desktop::report(std::string message) {
  std::weak_ptr<X11Desktop> weak = weak_from_this();
  loop_.post([weak, message] {
    if (auto self = weak.lock()) self->failure_(message);
  });
}

Result<std::shared_ptr<Desktop>> makeDesktop(MainLoop& loop, DisplayServer& displays,
                                             const DesktopSettings& settings, PacketOutput output,
                                             FailureCallback failure) {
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
