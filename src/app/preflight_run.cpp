#include "app/preflight_run.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "app/desktop_selector.h"
#include "app/desktop_session.h"
#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "input/linux/cgroup_running_applications.h"
#include "input/x11/xtest_trust.h"
#include "runtime/asio_main_loop.h"
#include "runtime/standard_output.h"
#include "selftest/host_preflight.h"
#include "settings/linux/xdg_autostart.h"
#include "transport/tailnet.h"
#include "transport/transport_context.h"
#include "video/x11/x11_screen_access.h"
#include "voice/linux/pulse_voice_route.h"

namespace pavo {
namespace {

// Where no X display answers: no screens, and the checks say so.
class NoDisplays final : public DisplayServer {
 public:
  // 0 goes with the empty list below: no display is active, so no identifier has bounds.
  DisplayID mainDisplay() override { return 0; }
  std::vector<DisplayID> activeDisplays() override { return {}; }
  bool isActive(DisplayID) override { return false; }
  std::optional<DisplayRect> bounds(DisplayID) override { return std::nullopt; }
  std::optional<DisplayPoint> cursorPosition() override { return std::nullopt; }
};

// Runs the checks and, with `virtualDisplay`, the temporary display test on `loop`.
int runChecks(AsioMainLoop& loop, const PreflightServices& services, bool virtualDisplay) {
  HostPreflight preflight(services);
  // Empty until the checks report. Presence is what counts, so a result of 0 is still a result.
  std::optional<int> status;
  // The callback holds references to locals of this function, so it must not be called after the
  // return.
  preflight.run(virtualDisplay, [&](int result) {
    status = result;
    loop.stop();
  });
  // The result may already have come during the call above; the loop is entered only when there is
  // still something to wait for.
  if (!status) loop.run();
  // If the loop ends without a result, the status is 1 and not success.
  return status.value_or(1);
}

// The host's own components for this desktop, so the lines say what a host started here would
// find.
int runPlatformPreflight(AsioMainLoop& loop, LinuxPlatform& platform, bool virtualDisplay,
                         const std::function<void(const std::string&)>& print) {
  // Kept in a local for the whole run, because the checks are given references taken from it.
  HostServices host = platform.services();
  return runChecks(loop,
                   PreflightServices{
                       .loop = loop,
                       .tailnetAddress = [] { return Tailnet::address(); },
                       .defaults = host.defaults,
                       .screen = host.screen,
                       .trust = host.trust,
                       .devices = host.devices,
                       .applications = host.applications,
                       .loginItem = platform.loginItem(),
                       .monitors = host.monitors,
                       .displays = host.displays,
                       .makeDesktop = host.makeDesktop,
                       .print = print,
                   },
                   virtualDisplay);
}

// Where no X display answers there is nothing to capture or type into, and the lines say so.
int runWithoutDisplay(AsioMainLoop& loop, bool virtualDisplay,
                      const std::function<void(const std::string&)>& print) {
  // These locals stand in for a platform and must outlive the checks below. Order matters:
  // `devices` uses `defaults`, and `monitors` uses `none`, `layout` and `pavoMonitors`, so each is
  // declared after what it refers to and destroyed before it.
  NoDisplays none;
  DefaultsStore defaults = DefaultsStore::standard();
  X11ScreenAccess screen;
  XTestTrust trust;
  PulseVoiceRoute devices(loop, defaults);
  CgroupRunningApplications applications;
  XdgAutostart loginItem(XdgAutostart::standardPath());
  RandrDisplayLayout layout;
  RandrPavoMonitors pavoMonitors;
  VirtualMonitorController monitors(loop, none, layout, pavoMonitors);
  // Ignores its arguments and always returns an error, so a check that asks for a desktop gets a
  // reason instead of an empty factory.
  DesktopFactory noDesktop = [](const DesktopSettings&, PacketOutput, FailureCallback) {
    return Result<std::shared_ptr<Desktop>>(PavoError{"Display unavailable."});
  };
  return runChecks(loop,
                   PreflightServices{
                       .loop = loop,
                       .tailnetAddress = [] { return Tailnet::address(); },
                       .defaults = defaults,
                       .screen = screen,
                       .trust = trust,
                       .devices = devices,
                       .applications = applications,
                       .loginItem = loginItem,
                       .monitors = monitors,
                       .displays = none,
                       .makeDesktop = noDesktop,
                       .print = print,
                   },
                   virtualDisplay);
}

}  // namespace

int runPreflight(bool virtualDisplay) {
  // Picks the overload below, with each line going to standard output.
  return runPreflight(virtualDisplay, writeStandardOutputLine);
}

int runPreflight(bool virtualDisplay, const std::function<void(const std::string& line)>& print) {
  // The loop and the transport are declared before the platform, so they are destroyed after it,
  // as the platform requires.
  AsioMainLoop loop;
  TransportContext transport;
  // Detected once and passed on, so the choice after a failure rests on the same session the
  // selector used.
  const DesktopSession session = detectDesktopSession();
  auto platform = openDesktopPlatform(loop, transport, session);
  if (platform) return runPlatformPreflight(loop, **platform, virtualDisplay, print);
  // For the other two values, x11 and unsupported, the selector tried the X11 platform, so its
  // failure leads to the checks without a display. A GNOME or wlroots failure is reported with the
  // platform's own reason instead.
  if (session != DesktopSession::gnome && session != DesktopSession::wlroots) {
    return runWithoutDisplay(loop, virtualDisplay, print);
  }
  // The desktop answered a moment ago; without its parts there is nothing to check.
  std::fprintf(stderr, "pavo-host: %s\n", platform.error().message.c_str());
  return 1;
}

}  // namespace pavo
