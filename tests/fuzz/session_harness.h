#pragma once

// The host both session fuzzers talk to: every platform service faked, real links, and one
// paired viewer. It listens through the real listener, or through the stand-in (plain TLS on the
// loopback twin of its address, no relays) where admission is not the subject and a relay's two
// threads per connection would cost more than the input. Needs the network sandbox: the host
// only listens while its tailnet address is there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/host_fakes.h"
#include "host/host_model.h"
#include "host/stand_in_listener.h"
#include "support/sandbox_net.h"
#include "support/virtual_main_loop.h"
#include "transport/tailnet.h"

namespace pavo::testing {

inline const std::string viewerAddress = "100.101.102.104";

inline Bytes viewerKey() {
  return Bytes(32, 0x5a);
}

// One host that lives for the whole run.
struct SessionHarness {
  VirtualMainLoop loop;
  TransportContext transport;
  std::string directory = "/tmp/pavo-fuzz-session-" + std::to_string(getpid());
  DefaultsStore defaults{directory + "/defaults.json"};
  FakePlatform platform{loop};
  // The listener's port, and the addresses the viewer connects to and from.
  std::uint16_t port;
  std::string hostSide;
  std::string viewerSide;
  std::shared_ptr<HostModel> host;

  explicit SessionHarness(bool standIn)
      : port(standIn ? 0 : reservedTailnetPort()),
        hostSide(standIn ? loopbackTwin(hostAddress) : hostAddress),
        viewerSide(standIn ? loopbackTwin(viewerAddress) : viewerAddress) {
    AccessList list;
    if (!list.add("Fuzzer", viewerAddress, viewerKey())) std::abort();
    platform.vault.item = *encodeAccessList(list);
    // A voice application runs, so `sky` starts forwarding and audio reaches the voice route.
    platform.applications.running.insert("com.openai.sky.dive");
    HostServices services =
        platform.services(loop, transport, defaults, port, [](const std::string&) {});
    if (standIn) {
      services.listen = [this](MainLoop& on, TransportContext& over, const std::string& address,
                               std::uint16_t wanted,
                               TailListener::Route route) -> Result<std::shared_ptr<Ingress>> {
        auto made = StandInListener::create(on, over, address, wanted, std::move(route));
        if (!made) return made.error();
        port = (*made)->port();
        return std::shared_ptr<Ingress>(std::move(*made));
      };
    }
    host = HostModel::create(std::move(services));
    loop.runPending();
    if (!host->listening()) std::abort();
  }

  // Exits unless run inside the sandbox.
  static SessionHarness* start(const char* fuzzer, bool standIn) {
    if (!Tailnet::isLocalTailnetAddress(hostAddress)) {
      std::fprintf(stderr, "%s: needs the network sandbox (scripts/sandbox/run.sh)\n", fuzzer);
      std::exit(2);
    }
    return new SessionHarness(standIn);
  }

  // Runs the host's loop until `done` or `seconds` of real time. It spins rather than waits:
  // bytes arriving on a socket do not wake the loop, and the loop's own wait of a millisecond
  // would cost more than a persistent input.
  bool pump(const std::function<bool()>& done, double seconds = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      loop.runPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }

  // After the viewer's link closed: the session must end, then its farewell timers run out.
  void awaitSessionEnd() {
    loop.runUntil([this] { return !host->connected(); }, 5);
    if (host->connected()) std::abort();  // a closed session that never ended
    loop.advance(1.5);
  }
};

}  // namespace pavo::testing
