/*
 * Holds the components that do not depend on the desktop and joins them with the subclass's own
 * into the bundle the host controller takes. The bundle mostly refers to objects owned here or by
 * the subclass, so the platform has to outlive its users.
 */
#include "app/linux_platform.h"

#include <utility>

#include "access/linux/secret_service_vault.h"
#include "app/host_name.h"
#include "input/linux/atspi_secure_field.h"
#include "input/linux/cgroup_running_applications.h"
#include "runtime/standard_output.h"
#include "selftest/linux/test_decoders.h"
#include "settings/linux/xdg_autostart.h"
#include "voice/linux/pulse_voice_route.h"

namespace pavo {

// Members are built in declaration order: `loop` must precede `tailnet`, and both `loop` and
// `defaults` must precede `voice`, which are constructed from them.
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

LinuxPlatform::LinuxPlatform(MainLoop& loop, TransportContext& transport)
    : shared_(std::make_unique<Shared>(loop, transport)) {}
// Defined here because destroying `shared_` needs the complete `Shared`.
LinuxPlatform::~LinuxPlatform() = default;

HostServices LinuxPlatform::services() {
  Shared& s = *shared_;
  // A virtual call into the subclass, so this cannot run from the base constructor.
  DesktopServices d = desktop();
  // One voice object fills both `voice` and `devices`. The factory is moved out of the local `d`,
  // while the components are passed as references.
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
  // The temporary bundle dies here, but the reference names the subclass's component, which lives
  // on.
  return desktop().monitors;
}

}  // namespace pavo
