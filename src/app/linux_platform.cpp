#include "app/linux_platform.h"

#include <utility>

#include "access/linux/secret_service_vault.h"
#include "app/desktop_session.h"
#include "app/gnome_platform.h"
#include "app/host_name.h"
#include "displays/match_display.h"
#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_modes.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "input/linux/atspi_secure_field.h"
#include "input/linux/cgroup_running_applications.h"
#include "input/x11/x11_clipboard.h"
#include "input/x11/xtest_events.h"
#include "input/x11/xtest_trust.h"
#include "runtime/standard_output.h"
#include "selftest/linux/test_decoders.h"
#include "settings/linux/xdg_autostart.h"
#include "video/x11/x11_screen_access.h"
#include "voice/linux/pulse_voice_route.h"

namespace pavo {

struct LinuxPlatform::Parts {
  Parts(MainLoop& mainLoop, TransportContext& transportContext,
        std::unique_ptr<RandrDisplayServer> randr, std::unique_ptr<XTestEvents> xtest,
        std::unique_ptr<X11Clipboard> x11Clipboard)
      : loop(mainLoop),
        transport(transportContext),
        displays(std::move(randr)),
        events(std::move(xtest)),
        clipboard(std::move(x11Clipboard)) {}

  MainLoop& loop;
  TransportContext& transport;
  std::unique_ptr<RandrDisplayServer> displays;
  std::unique_ptr<XTestEvents> events;
  std::unique_ptr<X11Clipboard> clipboard;
  SecretServiceVault vault;
  DefaultsStore defaults = DefaultsStore::standard();
  TailscaleLookup tailnet{loop};
  X11ScreenAccess screen;
  XTestTrust trust;
  AtspiSecureField secureField;
  CgroupRunningApplications applications;
  PulseVoiceRoute voice{loop, defaults};
  RandrDisplayModes modes;
  MatchDisplay sizing{modes};
  RandrDisplayLayout layout;
  RandrPavoMonitors pavoMonitors;
  VirtualMonitorController monitors{loop, *displays, layout, pavoMonitors};
  XdgAutostart loginItem{XdgAutostart::standardPath()};
  std::string hostName = localHostName();
};

Result<std::unique_ptr<LinuxPlatform>> LinuxPlatform::open(MainLoop& loop,
                                                           TransportContext& transport) {
  if (detectDesktopSession() == DesktopSession::gnome) {
    auto gnome = GnomePlatform::open(loop, transport);
    if (!gnome) return gnome.error();
    return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(std::move(*gnome)));
  }
  auto displays = RandrDisplayServer::open();
  if (!displays) return displays.error();
  auto events = XTestEvents::open();
  if (!events) return events.error();
  auto clipboard = X11Clipboard::open();
  if (!clipboard) return clipboard.error();
  auto parts = std::make_unique<Parts>(loop, transport, std::move(*displays), std::move(*events),
                                       std::move(*clipboard));
  return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(std::move(parts)));
}

LinuxPlatform::LinuxPlatform(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
LinuxPlatform::LinuxPlatform(std::unique_ptr<GnomePlatform> gnome) : gnome_(std::move(gnome)) {}
LinuxPlatform::~LinuxPlatform() = default;

HostServices LinuxPlatform::services() {
  if (gnome_) return gnome_->services();
  Parts& p = *parts_;
  return HostServices{
      .loop = p.loop,
      .transport = p.transport,
      .vault = p.vault,
      .defaults = p.defaults,
      .tailnet = p.tailnet,
      .displays = *p.displays,
      .screen = p.screen,
      .trust = p.trust,
      .events = *p.events,
      .secureField = p.secureField,
      .pasteboard = *p.clipboard,
      .applications = p.applications,
      .voice = p.voice,
      .devices = p.voice,
      .sizing = p.sizing,
      .monitors = p.monitors,
      .makeDesktop =
          [&p](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
            return makeDesktop(p.loop, *p.displays, settings, std::move(output),
                               std::move(failure));
          },
      .makeSelfTest = makeHostCheckFactory(p.loop, p.transport),
      .port = servicePort,
      .hostName = p.hostName,
      .printLine = writeStandardOutputLine,
  };
}

DefaultsStore& LinuxPlatform::defaults() {
  if (gnome_) return gnome_->defaults();
  return parts_->defaults;
}
LoginItem& LinuxPlatform::loginItem() {
  if (gnome_) return gnome_->loginItem();
  return parts_->loginItem;
}
MonitorController& LinuxPlatform::monitors() {
  if (gnome_) return gnome_->monitors();
  return parts_->monitors;
}

}  // namespace pavo
