/*
 * Captures one wlroots output into a video encoder. The factory sizes the stream and makes the
 * encoder; starting waits for the display, then posts the opening of the stream to the main loop.
 * From there pictures go from the stream's thread straight to the encoder, while failures are
 * posted back to the loop. Stopping drops the stream, which ends its callbacks.
 */
#include "video/wlroots/wlroots_desktop.h"

#include <utility>

#include "video/linux/frame_converter.h"
#include "video/wlroots/screencopy_stream.h"

namespace pavo {

WlrootsDesktop::WlrootsDesktop(MainLoop& loop, WlrootsDisplayServer& displays, PixelSize size,
                               bool embeddedCursor, std::shared_ptr<VideoEncoder> encoder,
                               FailureCallback failure)
    : loop_(loop),
      displays_(displays),
      size_(size),
      embeddedCursor_(embeddedCursor),
      encoder_(std::move(encoder)),
      failure_(std::move(failure)),
      start_(loop, displays) {}

WlrootsDesktop::~WlrootsDesktop() {
  start_.forget();  // an owner that drops the desktop hears nothing more
  stop();
}

Task WlrootsDesktop::start(DisplayID display, StartCompletion completion) {
  std::weak_ptr<WlrootsDesktop> weak = weak_from_this();
  return start_.start(display, std::move(completion), [weak, display](DisplayRect) {
    if (auto self = weak.lock()) self->launch(display);
  });
}

void WlrootsDesktop::launch(DisplayID display) {
  // The completion never runs inside `start`, whose wait may launch at once.
  std::weak_ptr<WlrootsDesktop> weak = weak_from_this();
  loop_.post([weak, display] {
    if (auto self = weak.lock()) self->open(display);
  });
}

void WlrootsDesktop::open(DisplayID display) {
  if (start_.stopped()) return;
  // Cancelled during the wait or the post: stop without finishing the start.
  if (start_.abandoned()) return stop();
  auto output = displays_.output(display);
  if (!output) return start_.finish(PavoError{"No active display."});
  // The picture callback owns the converter and a share of the encoder, so the stream's thread
  // touches no member of the desktop.
  auto converter = std::make_shared<FrameConverter>(size_.width, size_.height);
  std::weak_ptr<WlrootsDesktop> weak = weak_from_this();
  auto stream = ScreencopyStream::open(
      output->name, embeddedCursor_,
      [converter, encoder = encoder_](const BgraPicture& picture) {
        auto frame = converter->convert(picture, systemUptime());
        if (!frame) return false;
        encoder->encode(std::move(frame));
        return true;
      },
      [weak, &loop = loop_](const std::string& message) {
        // Posted so that the stream is destroyed from the loop, not inside its own callback.
        loop.post([weak, message] {
          if (auto self = weak.lock()) self->report(message);
        });
      });
  if (!stream) return start_.finish(stream.error());
  stream_ = std::move(*stream);
  start_.finish({});
}

void WlrootsDesktop::stop() {
  start_.stop();
  stream_.reset();
}

void WlrootsDesktop::report(const std::string& message) {
  // A message posted before a stop, an earlier report or a failed opening arrives late and is
  // dropped, so one stream reports at most one failure.
  if (start_.stopped() || !stream_) return;
  stream_.reset();
  if (failure_) failure_(message);
}

Result<std::shared_ptr<Desktop>> makeWlrootsDesktop(MainLoop& loop, WlrootsDisplayServer& displays,
                                                    const DesktopSettings& settings,
                                                    PacketOutput output, FailureCallback failure) {
  auto found = displays.output(settings.display);
  // Also keeps the division below from a zero width: 2880 pixels over 1440 points give 2.0, an
  // unknown pixel width 1.0.
  if (!found || found->width <= 1 || found->height <= 1) return PavoError{"Display unavailable."};
  // A scaled output has more pixels than points; the stream never exceeds its pixels.
  double pixelsPerPoint = found->pixelWidth > 0 ? double(found->pixelWidth) / found->width : 1.0;
  PixelSize size =
      streamSize(settings.scale, settings.detail, found->width, found->height, pixelsPerPoint);
  // `failure` is not moved here because the desktop takes it below.
  auto encoder =
      makeVideoEncoder(loop, size.width, size.height, settings.codec, std::move(output), failure);
  if (!encoder) return encoder.error();
  return std::shared_ptr<Desktop>(std::make_shared<WlrootsDesktop>(
      loop, displays, size, settings.embeddedCursor, std::move(*encoder), std::move(failure)));
}

}  // namespace pavo
