/*
 * Assembles the desktop services for an X11 session. open() acquires the display server, the input
 * events and the clipboard in turn, and the first failure ends it, with whatever was already
 * opened released by its owner. Parts then holds these beside the components that need no opening,
 * and desktop() lends references to them for as long as the platform lives.
 */
#include "app/x11_platform.h"

#include <utility>

#include "displays/match_display.h"
#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_modes.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "input/x11/x11_clipboard.h"
#include "input/x11/xtest_events.h"
#include "input/x11/xtest_trust.h"
#include "video/x11/x11_desktop.h"
#include "video/x11/x11_screen_access.h"

namespace pavo {

// Declaration order is construction order, and destruction runs backwards. `sizing` refers to
// `modes`, and `monitors` refers to `loop`, `*displays`, `layout` and `pavoMonitors`, so it stays
// last. `displays` must not be null, since it is dereferenced while Parts is being built.
struct X11Platform::Parts {
  Parts(MainLoop& mainLoop, std::unique_ptr<RandrDisplayServer> randr,
        std::unique_ptr<XTestEvents> xtest, std::unique_ptr<X11Clipboard> selection)
      : loop(mainLoop),
        displays(std::move(randr)),
        events(std::move(xtest)),
        clipboard(std::move(selection)) {}

  MainLoop& loop;
  std::unique_ptr<RandrDisplayServer> displays;
  std::unique_ptr<XTestEvents> events;
  std::unique_ptr<X11Clipboard> clipboard;
  X11ScreenAccess screen;
  XTestTrust trust;
  RandrDisplayModes modes;
  MatchDisplay sizing{modes};
  RandrDisplayLayout layout;
  RandrPavoMonitors pavoMonitors;
  VirtualMonitorController monitors{loop, *displays, layout, pavoMonitors};
};

Result<std::unique_ptr<X11Platform>> X11Platform::open(MainLoop& loop,
                                                       TransportContext& transport) {
  auto displays = RandrDisplayServer::open();
  if (!displays) return displays.error();
  auto events = XTestEvents::open();
  if (!events) return events.error();
  auto clipboard = X11Clipboard::open();
  if (!clipboard) return clipboard.error();
  auto parts = std::make_unique<Parts>(loop, std::move(*displays), std::move(*events),
                                       std::move(*clipboard));
  return std::unique_ptr<X11Platform>(new X11Platform(loop, transport, std::move(parts)));
}

X11Platform::X11Platform(MainLoop& loop, TransportContext& transport, std::unique_ptr<Parts> parts)
    : LinuxPlatform(loop, transport), parts_(std::move(parts)) {}

X11Platform::~X11Platform() = default;

DesktopServices X11Platform::desktop() {
  Parts& p = *parts_;
  return DesktopServices{
      .displays = *p.displays,
      .screen = p.screen,
      .trust = p.trust,
      .events = *p.events,
      .pasteboard = *p.clipboard,
      .sizing = p.sizing,
      .monitors = p.monitors,
      .makeDesktop =
          [&p](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
            // Runs whenever a desktop is wanted, possibly long after desktop() has returned; it
            // reaches the loop and displays through Parts, which the platform must still own then.
            return makeX11Desktop(p.loop, *p.displays, settings, std::move(output),
                                  std::move(failure));
          },
  };
}

}  // namespace pavo
