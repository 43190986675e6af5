#pragma once

#include <memory>

#include "displays/wlroots/wlroots_displays.h"
#include "runtime/main_loop.h"
#include "video/desktop.h"
#include "video/desktop_start.h"
#include "video/stream_sizing.h"

namespace pavo {

class ScreencopyStream;

// A `Desktop` on a wlroots compositor: after the display wait, a `ScreencopyStream` of the
// display's output, converted to NV12 at the stream size on the stream's thread, only the rows
// that changed, at most 60 frames a second and only when something changed. With the cursor
// not embedded the compositor is asked to leave it out, which a software cursor (a machine
// without a GPU) ignores. The compositor going away, or the output, fails the capture.
class WlrootsDesktop final : public Desktop, public std::enable_shared_from_this<WlrootsDesktop> {
 public:
  WlrootsDesktop(MainLoop& loop, WlrootsDisplayServer& displays, PixelSize size,
                 bool embeddedCursor, std::shared_ptr<VideoEncoder> encoder,
                 FailureCallback failure);
  ~WlrootsDesktop() override;

  int width() const override { return size_.width; }
  int height() const override { return size_.height; }
  bool embeddedCursor() const override { return embeddedCursor_; }
  VideoEncoder& encoder() override { return *encoder_; }

  Task start(DisplayID display, StartCompletion completion) override;
  void stop() override;

 private:
  void launch(DisplayID display);
  void open(DisplayID display);
  void report(const std::string& message);

  MainLoop& loop_;
  WlrootsDisplayServer& displays_;
  PixelSize size_;
  bool embeddedCursor_;
  std::shared_ptr<VideoEncoder> encoder_;
  FailureCallback failure_;
  DesktopStart start_;
  std::unique_ptr<ScreencopyStream> stream_;
};

// The wlroots desktop for `settings`. Fails with "Display unavailable." for a display without
// bounds larger than one point, or with the encoder's error.
Result<std::shared_ptr<Desktop>> makeWlrootsDesktop(MainLoop& loop, WlrootsDisplayServer& displays,
                                                    const DesktopSettings& settings,
                                                    PacketOutput output, FailureCallback failure);

}  // namespace pavo
