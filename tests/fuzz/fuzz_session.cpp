// Whole packet sequences from a viewer into a live session: each input is cut into packets
// (kind byte, two length bytes, payload) that a paired viewer sends after `open`; then the host
// must still answer, or have ended the session cleanly. Runs in the network sandbox: the
// listener needs the tailnet address.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/host_fakes.h"
#include "host/host_model.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"
#include "support/virtual_main_loop.h"
#include "transport/tailnet.h"

namespace {

using namespace pavo;
using namespace pavo::testing;

const std::string viewerAddress = "100.101.102.104";

Bytes viewerKey() {
  return Bytes(32, 0x5a);
}

// One host with every platform service faked; it lives for the whole run.
struct Harness {
  VirtualMainLoop loop;
  TransportContext transport;
  std::string directory = "/tmp/pavo-fuzz-session-" + std::to_string(getpid());
  DefaultsStore defaults{directory + "/defaults.json"};
  FakePlatform platform{loop};
  std::uint16_t port = reservedTailnetPort();
  std::shared_ptr<HostModel> host;

  Harness() {
    AccessList list;
    if (!list.add("Fuzzer", viewerAddress, viewerKey())) std::abort();
    platform.vault.item = *encodeAccessList(list);
    host = HostModel::create(
        platform.services(loop, transport, defaults, port, [](const std::string&) {}));
    loop.runPending();
    if (!host->listening()) std::abort();
  }
};

Harness* harness = nullptr;

struct Viewer {
  std::shared_ptr<Link> link;
  bool ready = false;
  bool closed = false;
  int forwardingReplies = 0;
};

// A fresh session from the paired viewer; none when the host refused it.
std::unique_ptr<Viewer> openSession() {
  auto viewer = std::make_unique<Viewer>();
  auto* raw = viewer.get();
  raw->link = std::make_shared<Link>(
      harness->loop, TlsConnection::client(harness->transport, hostAddress, harness->port,
                                           viewerKey(), viewerAddress));
  raw->link->onReady = [raw] { raw->ready = true; };
  raw->link->onClose = [raw](const std::string&) { raw->closed = true; };
  raw->link->onPacket = [raw](const Packet& packet) {
    if (packet.kind != Kind::control) return;
    auto control = decodeControl(packet.data);
    if (control && control->is<Control::Forwarding>()) ++raw->forwardingReplies;
  };
  raw->link->start();
  if (!harness->loop.runUntil([raw] { return raw->ready || raw->closed; }, 5) || !raw->ready) {
    return nullptr;
  }
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  raw->link->send(Control{Control::Open{preferences}});
  if (!harness->loop.runUntil([] { return harness->host->connected(); }, 5)) return nullptr;
  return viewer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Tailnet::isLocalTailnetAddress(hostAddress)) {
    std::fprintf(stderr, "fuzz_session: needs the network sandbox (scripts/sandbox/run.sh)\n");
    std::exit(2);
  }
  harness = new Harness;
  return 0;
}

// The session carries on from one input to the next until an input ends it.
std::unique_ptr<Viewer> current;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!current) current = openSession();
  if (!current) std::abort();  // the host stopped admitting its paired viewer
  Viewer& viewer = *current;
  std::size_t at = 0;
  while (at + 3 <= size && !viewer.closed) {
    auto kind = static_cast<Kind>(1 + data[at] % 7);
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    length = std::min(length, size - at);
    viewer.link->send(kind, Bytes(data + at, data + at + length));
    at += length;
  }
  // `sky` false always gets a `forwarding` reply: once it arrives, everything before it was
  // handled. A session the packets ended closes the link instead.
  int replies = viewer.forwardingReplies;
  viewer.link->send(Control{Control::Sky{false}});
  bool answered = harness->loop.runUntil(
      [&] { return viewer.forwardingReplies > replies || viewer.closed; }, 5);
  if (!answered) std::abort();  // the host hung
  if (viewer.closed || !harness->host->connected()) {
    viewer.link->close();
    current.reset();
    harness->loop.runUntil([] { return !harness->host->connected(); }, 5);
    if (harness->host->connected()) std::abort();  // a closed session that never ended
    harness->loop.advance(1.5);                    // farewell timers run out
  }
  return 0;
}
