#pragma once

// The host both session fuzzers talk to: every platform service faked behind the real listener
// and links, with one paired viewer. Needs the network sandbox: the listener takes the tailnet
// address.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host_fakes.h"
#include "host/host_model.h"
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
  std::uint16_t port = reservedTailnetPort();
  std::shared_ptr<HostModel> host;

  SessionHarness() {
    AccessList list;
    if (!list.add("Fuzzer", viewerAddress, viewerKey())) std::abort();
    platform.vault.item = *encodeAccessList(list);
    host = HostModel::create(
        platform.services(loop, transport, defaults, port, [](const std::string&) {}));
    loop.runPending();
    if (!host->listening()) std::abort();
  }

  // Exits unless run inside the sandbox.
  static SessionHarness* start(const char* fuzzer) {
    if (!Tailnet::isLocalTailnetAddress(hostAddress)) {
      std::fprintf(stderr, "%s: needs the network sandbox (scripts/sandbox/run.sh)\n", fuzzer);
      std::exit(2);
    }
    return new SessionHarness;
  }

  // After the viewer's link closed: the session must end, then its farewell timers run out.
  void awaitSessionEnd() {
    loop.runUntil([this] { return !host->connected(); }, 5);
    if (host->connected()) std::abort();  // a closed session that never ended
    loop.advance(1.5);
  }
};

}  // namespace pavo::testing
