/*
 * Assembles the services a Linux host runs on from two halves: those every desktop shares, built
 * with the base class, and those that see and drive the screen, which the derived platform
 * supplies through desktop(). Opening picks the derived platform by the detected session and fails
 * if a component it needs cannot be opened. services() then merges both halves into one struct
 * whose component references point into the platform, so they hold only while it lives.
 */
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

// Order matters: members are constructed from top to bottom, and voice takes loop and defaults, so
// both have to stand above it. Destruction runs the other way, voice before the defaults it was
// given.
struct LinuxPlatform::Shared {
  Shared(MainLoop& mainLoop, TransportContext& transportContext)
      : loop(mainLoop), transport(transportContext) {}

  MainLoop& loop;
  TransportContext& transport;
  SecretServiceVault vault;
  DefaultsStore defaults = DefaultsStore::standard();
  TailscaleLookup tailnet{loop};
  AtspiSecureField secureField;
  CgroupRunningApplications applications;
  PulseVoiceRoute voice{loop, defaults};
  XdgAutostart loginItem{XdgAutostart::standardPath()};
  std::string hostName = localHostName();
};

namespace {

// The desktop's components on X11: RandR, XTest and the CLIPBOARD selection.
class X11Platform final : public LinuxPlatform {
 public:
  X11Platform(MainLoop& loop, TransportContext& transport,
              std::unique_ptr<RandrDisplayServer> displays, std::unique_ptr<XTestEvents> events,
              std::unique_ptr<X11Clipboard> clipboard)
      : LinuxPlatform(loop, transport),
        loop_(loop),
        displays_(std::move(displays)),
        events_(std::move(events)),
        clipboard_(std::move(clipboard)) {}

 private:
  // Builds a new struct of references on each call; the components themselves are the members
  // below. The factory captures this, so it must not be called once the platform is gone.
  DesktopServices desktop() override {
    return DesktopServices{
        .displays = *displays_,
        .screen = screen_,
        .trust = trust_,
        .events = *events_,
        .pasteboard = *clipboard_,
        .sizing = sizing_,
        .monitors = monitors_,
        .makeDesktop =
            [this](const DesktopSettings& settings, PacketOutput output, FailureCallback failure) {
              return makeDesktop(loop_, *displays_, settings, std::move(output),
                                 std::move(failure));
            },
    };
  }

  MainLoop& loop_;
  std::unique_ptr<RandrDisplayServer> displays_;
  std::unique_ptr<XTestEvents> events_;
  std::unique_ptr<X11Clipboard> clipboard_;
  X11ScreenAccess screen_;
  XTestTrust trust_;
  RandrDisplayModes modes_;
  MatchDisplay sizing_{modes_};
  RandrDisplayLayout layout_;
  RandrPavoMonitors pavoMonitors_;
  // Last, because it is constructed from members above it and must be destroyed before the
  // components it refers to.
  VirtualMonitorController monitors_{loop_, *displays_, layout_, pavoMonitors_};
};

// The first component that fails to open ends the attempt with its error, and the ones already
// opened are released on return.
Result<std::unique_ptr<LinuxPlatform>> openX11(MainLoop& loop, TransportContext& transport) {
  auto displays = RandrDisplayServer::open();
  if (!displays) return displays.error();
  auto events = XTestEvents::open();
  if (!events) return events.error();
  auto clipboard = X11Clipboard::open();
  if (!clipboard) return clipboard.error();
  return std::unique_ptr<LinuxPlatform>(std::make_unique<X11Platform>(
      loop, transport, std::move(*displays), std::move(*events), std::move(*clipboard)));
}

}  // namespace

Result<std::unique_ptr<LinuxPlatform>> LinuxPlatform::open(MainLoop& loop,
                                                           TransportContext& transport) {
  // Every session other than GNOME, unsupported ones included, takes the X11 path; runHost in
  // main.cpp turns unsupported ones away before it starts a host.
  if (detectDesktopSession() != DesktopSession::gnome) return openX11(loop, transport);
  auto gnome = GnomePlatform::open(loop, transport);
  if (!gnome) return gnome.error();
  return std::unique_ptr<LinuxPlatform>(std::move(*gnome));
}

LinuxPlatform::LinuxPlatform(MainLoop& loop, TransportContext& transport)
    : shared_(std::make_unique<Shared>(loop, transport)) {}
// Defined here because deleting Shared needs its full type, which the header only declares.
LinuxPlatform::~LinuxPlatform() = default;

HostServices LinuxPlatform::services() {
  Shared& s = *shared_;
  // A virtual call into the derived class, so this works only on a fully constructed platform, not
  // from the base constructor.
  DesktopServices d = desktop();
  return HostServices{
      .loop = s.loop,
      .transport = s.transport,
      .vault = s.vault,
      .defaults = s.defaults,
      .tailnet = s.tailnet,
      .displays = d.displays,
      .screen = d.screen,
      .trust = d.trust,
      .events = d.events,
      .secureField = s.secureField,
      .pasteboard = d.pasteboard,
      .applications = s.applications,
      .voice = s.voice,
      .devices = s.voice,
      .sizing = d.sizing,
      .monitors = d.monitors,
      .makeDesktop = std::move(d.makeDesktop),
      .makeSelfTest = makeHostCheckFactory(s.loop, s.transport),
      .port = servicePort,
      .hostName = s.hostName,
      .printLine = writeStandardOutputLine,
  };
}

DefaultsStore& LinuxPlatform::defaults() {
  return shared_->defaults;
}
LoginItem& LinuxPlatform::loginItem() {
  return shared_->loginItem;
}
MonitorController& LinuxPlatform::monitors() {
  // The struct is a temporary, but the reference taken from it names a controller that lives as
  // long as the platform.
  return desktop().monitors;
}

}  // namespace pavo
