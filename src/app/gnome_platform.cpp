/*
 * Connects to a GNOME Wayland session and assembles the host's desktop components on it. open()
 * brings up the session bus, then PipeWire, then Mutter's display server over that bus, and
 * returns the first error it meets, so a platform exists only with all three. Parts owns these
 * connections and builds the screen, clipboard, input and monitor components from them; desktop()
 * hands those on, so what it returns is of use only while the platform lives.
 */
#include "app/gnome_platform.h"

#include <utility>

#include "displays/gnome/mutter_display_layout.h"
#include "displays/gnome/mutter_display_modes.h"
#include "displays/gnome/mutter_displays.h"
#include "displays/gnome/mutter_virtual_monitors.h"
#include "displays/match_display.h"
#include "displays/virtual_monitor_controller.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"
#include "gnome/remote_sessions.h"
#include "input/gnome/mutter_clipboard.h"
#include "input/gnome/mutter_events.h"
#include "video/gnome/gnome_desktop.h"
#include "video/gnome/mutter_screen_access.h"

namespace pavo {

// Declaration order is part of the design: members are built top to bottom and destroyed in
// reverse. The clipboard comes before the input that takes it, and the monitor controller, built
// from the layout and the virtual monitors, goes first at teardown.
struct GnomePlatform::Parts {
  Parts(MainLoop& mainLoop, std::unique_ptr<GnomeBus> gnomeBus,
        std::unique_ptr<PipeWireContext> context, std::unique_ptr<MutterDisplayServer> mutter)
      : loop(mainLoop),
        bus(std::move(gnomeBus)),
        pipewire(std::move(context)),
        displays(std::move(mutter)) {}

  MainLoop& loop;
  std::unique_ptr<GnomeBus> bus;
  std::unique_ptr<PipeWireContext> pipewire;
  std::unique_ptr<MutterDisplayServer> displays;
  RemoteSessions sessions;
  MutterScreenAccess screen{*bus};
  MutterClipboard clipboard{*bus, sessions};
  MutterEvents input{*bus, sessions, clipboard, *displays};
  MutterDisplayModes modes{*displays};
  MatchDisplay sizing{modes};
  MutterDisplayLayout layout{*displays};
  MutterVirtualMonitors virtualMonitors{*bus, *pipewire, *displays};
  VirtualMonitorController monitors{loop, *displays, layout, virtualMonitors};
};

Result<std::unique_ptr<GnomePlatform>> GnomePlatform::open(MainLoop& loop,
                                                           TransportContext& transport) {
  auto bus = GnomeBus::open(loop);
  if (!bus) return bus.error();
  auto pipewire = PipeWireContext::open();
  if (!pipewire) return pipewire.error();
  auto displays = MutterDisplayServer::open(**bus);
  if (!displays) return displays.error();
  auto parts =
      std::make_unique<Parts>(loop, std::move(*bus), std::move(*pipewire), std::move(*displays));
  // Plain new, because make_unique cannot reach the private constructor.
  return std::unique_ptr<GnomePlatform>(new GnomePlatform(loop, transport, std::move(parts)));
}

GnomePlatform::GnomePlatform(MainLoop& loop, TransportContext& transport,
                             std::unique_ptr<Parts> parts)
    : LinuxPlatform(loop, transport), parts_(std::move(parts)) {}
// Defined here, where Parts is complete, since destroying the unique_ptr needs the full type.
GnomePlatform::~GnomePlatform() = default;

DesktopServices GnomePlatform::desktop() {
  Parts& p = *parts_;
  return DesktopServices{
      .displays = *p.displays,
      .screen = p.screen,
      .trust = p.input,
      .events = p.input,
      .pasteboard = p.clipboard,
      .sizing = p.sizing,
      .monitors = p.monitors,
      .makeDesktop =
          [&p](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
            // The closure holds a reference to Parts, not a share in it, so it must not be called
            // once the platform is gone.
            return makeGnomeDesktop({p.loop, *p.bus, *p.pipewire, *p.displays, p.sessions},
                                    settings, std::move(output), std::move(failure));
          },
  };
}

}  // namespace pavo
