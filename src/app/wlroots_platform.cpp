/*
 * Assembles the desktop services for a wlroots compositor. open() connects, checks the protocols
 * and opens the clipboard before it builds anything, so a failure returns an error and leaves no
 * half-made platform. The components then live together in one heap-allocated Parts, and desktop()
 * hands out references into it, so those services must not outlive the platform.
 */
#include "app/wlroots_platform.h"

#include <utility>

#include "displays/match_display.h"
#include "displays/virtual_monitor_controller.h"
#include "displays/wlroots/wlr_output_heads.h"
#include "displays/wlroots/wlroots_display_layout.h"
#include "displays/wlroots/wlroots_display_modes.h"
#include "displays/wlroots/wlroots_displays.h"
#include "input/wlroots/wlroots_clipboard.h"
#include "input/wlroots/wlroots_events.h"
#include "video/wlroots/wlroots_desktop.h"
#include "video/wlroots/wlroots_screen_access.h"
#include "wayland/data_control_clipboard.h"
#include "wayland/wayland_connection.h"

namespace pavo {

// Members are built in the order declared and destroyed in reverse, and later ones take references
// to earlier ones: `displays` needs `connection`, `modes` needs `displays` and `heads`, and
// `monitors` needs `layout` and `virtualMonitors`. Keep that order when adding or moving a member.
struct WlrootsPlatform::Parts {
  Parts(MainLoop& mainLoop, std::unique_ptr<WaylandConnection> wayland,
        std::unique_ptr<DataControlClipboard> dataControl)
      : loop(mainLoop), connection(std::move(wayland)), clipboard(std::move(dataControl)) {}

  MainLoop& loop;
  std::unique_ptr<WaylandConnection> connection;
  WlrootsDisplayServer displays{*connection};
  WlrootsScreenAccess screen{*connection};
  WlrootsClipboard clipboard;
  WlrootsEvents input{displays};
  WlrOutputHeads heads{*connection};
  WlrootsDisplayModes modes{displays, heads};
  MatchDisplay sizing{modes};
  WlrootsDisplayLayout layout{displays};
  WlrootsVirtualMonitors virtualMonitors;
  VirtualMonitorController monitors{loop, displays, layout, virtualMonitors};
};

Result<std::unique_ptr<WlrootsPlatform>> WlrootsPlatform::open(MainLoop& loop,
                                                               TransportContext& transport) {
  auto connection = WaylandConnection::open("Pavo.wayland");
  if (!connection) return connection.error();
  // Checked before Parts is built, so a compositor without one of these is reported by the name of
  // the first protocol it lacks.
  for (const char* needed : {"zwlr_screencopy_manager_v1", "zwlr_virtual_pointer_manager_v1",
                             "zwp_virtual_keyboard_manager_v1", "zxdg_output_manager_v1"}) {
    if (!(*connection)->offers(needed)) {
      return PavoError{std::string("The compositor does not offer ") + needed + "."};
    }
  }
  auto clipboard = DataControlClipboard::open();
  if (!clipboard) return clipboard.error();
  auto parts = std::make_unique<Parts>(loop, std::move(*connection), std::move(*clipboard));
  return std::unique_ptr<WlrootsPlatform>(new WlrootsPlatform(loop, transport, std::move(parts)));
}

WlrootsPlatform::WlrootsPlatform(MainLoop& loop, TransportContext& transport,
                                 std::unique_ptr<Parts> parts)
    : LinuxPlatform(loop, transport), parts_(std::move(parts)) {}

WlrootsPlatform::~WlrootsPlatform() = default;

DesktopServices WlrootsPlatform::desktop() {
  Parts& p = *parts_;
  return DesktopServices{
      .displays = p.displays,
      .screen = p.screen,
      .trust = p.input,
      .events = p.input,
      .pasteboard = p.clipboard,
      .sizing = p.sizing,
      .monitors = p.monitors,
      .makeDesktop =
          [&p](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
            // `p` refers to the Parts on the heap, not to a local copy, so this callback may be
            // kept after desktop() returns, but only while the platform lives.
            return makeWlrootsDesktop(p.loop, p.displays, settings, std::move(output),
                                      std::move(failure));
          },
  };
}

}  // namespace pavo
