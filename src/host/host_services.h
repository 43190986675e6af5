#pragma once

#include <functional>
#include <memory>
#include <string>

#include "access/secret_store.h"
#include "displays/display_server.h"
#include "displays/display_sizing.h"
#include "displays/monitor_controller.h"
#include "host/self_test.h"
#include "input/accessibility_trust.h"
#include "input/event_sink.h"
#include "input/pasteboard.h"
#include "input/running_applications.h"
#include "input/secure_field.h"
#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "transport/tail_listener.h"
#include "transport/tailnet_lookup.h"
#include "transport/tls_parameters.h"
#include "transport/transport_context.h"
#include "video/desktop.h"
#include "video/screen_access.h"
#include "voice/voice_route.h"
#include "wire/pavo_error.h"

namespace pavo {

// What the controller keeps of its listener: all it ever does with it is stop it.
class Ingress {
 public:
  virtual ~Ingress() = default;
  virtual void stop() = 0;
  // Stops taking connections; those it relays may go on by themselves for up to `farewell`
  // seconds, then `stopped` runs. A listener without relays stops at once.
  virtual void finish(double farewell, std::function<void()> stopped) {
    (void)farewell;
    stop();
    stopped();
  }
};

// Listens on `address`:`port` and hands each connection to `route`, as TailListener does.
using ListenerFactory = std::function<Result<std::shared_ptr<Ingress>>(
    MainLoop& loop, TransportContext& transport, const std::string& address, std::uint16_t port,
    TailListener::Route route)>;

// The real listener: a TailListener on the host's tailnet address.
Result<std::shared_ptr<Ingress>> listenOnTailnet(MainLoop& loop, TransportContext& transport,
                                                 const std::string& address, std::uint16_t port,
                                                 TailListener::Route route);

// Everything outside the host controller that it works through. The owner keeps each of them
// alive for as long as the controller lives.
struct HostServices {
  MainLoop& loop;
  TransportContext& transport;
  SecretStore& vault;
  DefaultsStore& defaults;
  TailnetLookup& tailnet;
  DisplayServer& displays;
  ScreenAccess& screen;
  AccessibilityTrust& trust;
  EventSink& events;
  SecureField& secureField;
  Pasteboard& pasteboard;
  RunningApplications& applications;
  VoiceRoute& voice;
  Devices& devices;
  DisplaySizing& sizing;
  MonitorController& monitors;
  DesktopFactory makeDesktop;
  SelfTestFactory makeSelfTest;
  // The listener's port; tests running side by side each take their own.
  std::uint16_t port = servicePort;
  // The name viewers see; "My Mac" when empty.
  std::string hostName;
  // Writes one line of the "--test-host" check to standard output.
  std::function<void(const std::string& line)> printLine;
  // Tests whose subject is not admission listen through a stand-in here.
  ListenerFactory listen = listenOnTailnet;
};

}  // namespace pavo
