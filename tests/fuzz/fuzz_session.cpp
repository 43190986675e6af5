// Whole packet sequences from a viewer into a live session: each input is cut into packets
// (kind byte, two length bytes, payload) that a paired viewer sends after `open`; then the host
// must still answer, or have ended the session cleanly. Runs in the network sandbox: the
// listener needs the tailnet address.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "fuzz/session_harness.h"

namespace {

using namespace pavo;
using namespace pavo::testing;

SessionHarness* harness = nullptr;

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

// The session carries on from one input to the next until an input ends it.
std::unique_ptr<Viewer> current;

}  // namespace

// At exit, after the host and its transport thread are gone, LeakSanitizer still finds
// OpenSSL's per-thread state of that thread (a few KB, the same after 20 inputs as after 200).
// The host's memory over time is the soak test's subject, not this fuzzer's.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = SessionHarness::start("fuzz_session");
  // libFuzzer ends with exit(): the viewer and the host's transport thread go before the
  // globals they use are destroyed.
  std::atexit([] {
    if (current) {
      current->link->close();
      harness->awaitSessionEnd();
    }
    current.reset();
    delete harness;
  });
  return 0;
}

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
    harness->awaitSessionEnd();
  }
  return 0;
}
