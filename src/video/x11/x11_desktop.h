#pragma once

#include <atomic>
#include <memory>

#include "runtime/unique_fd.h"
#include "runtime/work_queue.h"
#include "video/desktop.h"
#include "video/desktop_start.h"
#include "video/stream_sizing.h"

namespace pavo {

class X11Screen;

// A `Desktop` on X11: after the display wait, the "Pavo.screen" queue opens its own X
// connection and runs the capture loop there, at most 60 frames per second (`CaptureClock`),
// only when the display's rectangle changed. A resized display goes on being captured, scaled
// to the stream size, until the owner builds a desktop for its new size.
class X11Desktop final : public Desktop, public std::enable_shared_from_this<X11Desktop> {
 public:
  X11Desktop(MainLoop& loop, DisplayServer& displays, PixelSize size, bool embeddedCursor,
             std::shared_ptr<VideoEncoder> encoder, FailureCallback failure);
  ~X11Desktop() override;

  int width() const override { return size_.width; }
  int height() const override { return size_.height; }
  bool embeddedCursor() const override { return embeddedCursor_; }
  VideoEncoder& encoder() override { return *encoder_; }

  Task start(DisplayID display, StartCompletion completion) override;
  void stop() override;

 private:
  void launch(DisplayID display, DisplayRect rect);
  void started(Result<void> outcome);
  void captureLoop(X11Screen& screen);
  void report(std::string message);

  MainLoop& loop_;
  PixelSize size_;
  bool embeddedCursor_;
  std::shared_ptr<VideoEncoder> encoder_;
  FailureCallback failure_;
  DesktopStart start_;
  std::atomic<bool> capturing_{false};
  UniqueFd wakeFd_;
  std::unique_ptr<WorkQueue> queue_;  // "Pavo.screen"; joined before the rest goes
};

// The desktop on X11. `displays` must outlive it. Fails with "Display unavailable." for a
// display without bounds larger than one point, or with the encoder's error.
Result<std::shared_ptr<Desktop>> makeX11Desktop(MainLoop& loop, DisplayServer& displays,
                                                const DesktopSettings& settings,
                                                PacketOutput output, FailureCallback failure);

}  // namespace pavo
