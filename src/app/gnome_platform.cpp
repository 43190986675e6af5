#include "app/gnome_platform.h"

#include <utility>

#include "access/linux/secret_service_vault.h"
#include "app/host_name.h"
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
#include "input/linux/atspi_secure_field.h"
#include "input/linux/cgroup_running_applications.h"
#include "runtime/standard_output.h"
#include "selftest/linux/test_decoders.h"
#include "settings/linux/xdg_autostart.h"
#include "video/gnome/gnome_desktop.h"
#include "video/gnome/mutter_screen_access.h"
#include "voice/linux/pulse_voice_route.h"

namespace pavo {

struct GnomePlatform::Parts {
  Parts(MainLoop& mainLoop, TransportContext& transportContext, std::unique_ptr<GnomeBus> gnomeBus,
        std::unique_ptr<PipeWireContext> context, std::unique_ptr<MutterDisplayServer> mutter)
      : loop(mainLoop),
        transport(transportContext),
        bus(std::move(gnomeBus)),
        pipewire(std::move(context)),
        displays(std::move(mutter)) {}

  MainLoop& loop;
  TransportContext& transport;
  std::unique_ptr<GnomeBus> bus;
  std::unique_ptr<PipeWireContext> pipewire;
  std::unique_ptr<MutterDisplayServer> displays;
  RemoteSessions sessions;
  SecretServiceVault vault;
  DefaultsStore defaults = DefaultsStore::standard();
  TailscaleLookup tailnet{loop};
  MutterScreenAccess screen{*bus};
  MutterClipboard clipboard{*bus, sessions};
  MutterEvents input{*bus, sessions, clipboard, *displays};
  AtspiSecureField secureField;
  CgroupRunningApplications applications;
  PulseVoiceRoute voice{loop, defaults};
  MutterDisplayModes modes{*displays};
  MatchDisplay sizing{modes};
  MutterDisplayLayout layout{*displays};
  MutterVirtualMonitors virtualMonitors{*bus, *pipewire, *displays};
  VirtualMonitorController monitors{loop, *displays, layout, virtualMonitors};
  XdgAutostart loginItem{XdgAutostart::standardPath()};
  std::string hostName = localHostName();
};

Result<std::unique_ptr<GnomePlatform>> GnomePlatform::open(MainLoop& loop,
                                                           TransportContext& transport) {
  auto bus = GnomeBus::open(loop);
  if (!bus) return bus.error();
  auto pipewire = PipeWireContext::open();
  if (!pipewire) return pipewire.error();
  auto displays = MutterDisplayServer::open(**bus);
  if (!displays) return displays.error();
  auto parts = std::make_unique<Parts>(loop, transport, std::move(*bus), std::move(*pipewire),
                                       std::move(*displays));
  return std::unique_ptr<GnomePlatform>(new GnomePlatform(std::move(parts)));
}

GnomePlatform::GnomePlatform(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
GnomePlatform::~GnomePlatform() = default;

HostServices GnomePlatform::services() {
  Parts& p = *parts_;
  return HostServices{
      .loop = p.loop,
      .transport = p.transport,
      .vault = p.vault,
      .defaults = p.defaults,
      .tailnet = p.tailnet,
      .displays = *p.displays,
      .screen = p.screen,
      .trust = p.input,
      .events = p.input,
      .secureField = p.secureField,
      .pasteboard = p.clipboard,
      .applications = p.applications,
      .voice = p.voice,
      .devices = p.voice,
      .sizing = p.sizing,
      .monitors = p.monitors,
      .makeDesktop =
          [&p](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
            return makeGnomeDesktop({p.loop, *p.bus, *p.pipewire, *p.displays, p.sessions},
                                    settings, std::move(output), std::move(failure));
          },
      .makeSelfTest = makeHostCheckFactory(p.loop, p.transport),
      .port = servicePort,
      .hostName = p.hostName,
      .printLine = writeStandardOutputLine,
  };
}

DefaultsStore& GnomePlatform::defaults() {
  return parts_->defaults;
}
LoginItem& GnomePlatform::loginItem() {
  return parts_->loginItem;
}
MonitorController& GnomePlatform::monitors() {
  return parts_->monitors;
}

}  // namespace pavo
