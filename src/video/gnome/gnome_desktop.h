#pragma once

#include <functional>
#include <memory>

#include "displays/gnome/mutter_displays.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"
#include "gnome/remote_sessions.h"
#include "video/desktop.h"
#include "video/desktop_start.h"
#include "video/gnome/mutter_screen_cast.h"
#include "video/gnome/screen_refresh.h"
#include "video/stream_sizing.h"

namespace pavo {

class PipeWireScreenStream;

// A `Desktop` on GNOME under Wayland: after the display wait, a remote-desktop session of
// Mutter's records the display's monitor on a PipeWire node, which this consumes at the
// monitor's own size and converts to NV12 at the stream size on the PipeWire thread. Mutter
// sends pictures only when the screen changed. Mutter going away fails the capture.
class GnomeDesktop final : public Desktop, public std::enable_shared_from_this<GnomeDesktop> {
 public:
  struct Services {
    MainLoop& loop;
    GnomeBus& bus;
    PipeWireContext& pipewire;
    MutterDisplayServer& displays;
    RemoteSessions& sessions;  // where the running capture's session is offered to input
  };

  GnomeDesktop(Services services, PixelSize size, bool embeddedCursor,
               std::shared_ptr<VideoEncoder> encoder, FailureCallback failure);
  ~GnomeDesktop() override;

  int width() const override { return size_.width; }
  int height() const override { return size_.height; }
  bool embeddedCursor() const override { return embeddedCursor_; }
  VideoEncoder& encoder() override { return *encoder_; }

  Task start(DisplayID display, StartCompletion completion) override;
  void stop() override;

 private:
  void launch(DisplayID display);
  void connectStream(const MutterMonitor& monitor, Result<MutterScreenCast::Stream> stream);
  // What tells the displays where the stream saw the pointer; it runs on the PipeWire thread.
  std::function<void(int x, int y)> followCursor(const MutterMonitor& monitor);
  void streaming(const RemoteSession& session);
  void finishStart(Result<void> outcome);
  void report(const std::string& message);

  Services services_;
  PixelSize size_;
  bool embeddedCursor_;
  std::shared_ptr<VideoEncoder> encoder_;
  FailureCallback failure_;
  DesktopStart start_;
  Timer startLimit_;
  std::shared_ptr<void> compositorWatch_;
  std::unique_ptr<MutterScreenCast> cast_;
  std::unique_ptr<PipeWireScreenStream> stream_;
  std::shared_ptr<ScreenRefresh> refresh_;
  std::uint64_t session_ = 0;  // expected in `services_.sessions` from the start, then offered
};

// The GNOME desktop for `settings`. Fails with "Display unavailable." for a display without
// bounds larger than one point, or with the encoder's error.
Result<std::shared_ptr<Desktop>> makeGnomeDesktop(GnomeDesktop::Services services,
                                                  const DesktopSettings& settings,
                                                  PacketOutput output, FailureCallback failure);

}  // namespace pavo
