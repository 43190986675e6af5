// Whole packet sequences from a viewer into a live session: each input is cut into packets
// (kind byte, two length bytes, payload) that a paired viewer sends after `open`; then the host
// must still answer, or have ended the session cleanly. Persistent: one handshake serves input
// after input. Most inputs leave out the packets the host only ever answers by closing the link
// (a kind no viewer sends, a control message that does not decode), which would otherwise end
// nearly every input with a new handshake. An input whose first byte is 0xf8 or more is an
// ending one: all its packets go as they are, and the viewer then leaves, so the session's end
// is fuzzed too and the next input starts a fresh session. Runs in the network sandbox: the host
// listens only while its tailnet address is there.
#include <algorithm>
#include <array>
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
      harness->loop, TlsConnection::client(harness->transport, harness->hostSide, harness->port,
                                           viewerKey(), harness->viewerSide));
  raw->link->onReady = [raw] { raw->ready = true; };
  raw->link->onClose = [raw](const std::string&) { raw->closed = true; };
  raw->link->onPacket = [raw](const Packet& packet) {
    if (packet.kind != Kind::control) return;
    auto control = decodeControl(packet.data);
    if (control && control->is<Control::Forwarding>()) ++raw->forwardingReplies;
  };
  raw->link->start();
  if (!harness->pump([raw] { return raw->ready || raw->closed; }) || !raw->ready) {
    return nullptr;
  }
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  raw->link->send(Control{Control::Open{preferences}});
  if (!harness->pump([] { return harness->host->connected(); })) return nullptr;
  return viewer;
}

// What a viewer sends in a session.
constexpr std::array viewerKinds{Kind::control, Kind::audio, Kind::ping, Kind::pong,
                                 Kind::videoAck};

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
  harness = SessionHarness::start("fuzz_session", true);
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
  bool ending = size > 0 && data[0] >= 0xf8;
  std::size_t at = 0;
  while (at + 3 <= size && !viewer.closed) {
    auto kind =
        ending ? static_cast<Kind>(1 + data[at] % 7) : viewerKinds[data[at] % viewerKinds.size()];
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    length = std::min(length, size - at);
    Bytes payload(data + at, data + at + length);
    at += length;
    if (!ending && kind == Kind::control && !decodeControl(payload)) continue;
    viewer.link->send(kind, std::move(payload));
  }
  // Virtual time moves on by the forwarding's check of the microphone, so that what the packets
  // started on a timer runs too (a voice application is running, so `sky` starts forwarding).
  harness->loop.runPending();
  harness->loop.advance(HostModel::shortcutDelay);
  // `sky` false always gets a `forwarding` reply: once it arrives, everything before it was
  // handled. A session the packets ended closes the link instead.
  int replies = viewer.forwardingReplies;
  viewer.link->send(Control{Control::Sky{false}});
  bool answered =
      harness->pump([&] { return viewer.forwardingReplies > replies || viewer.closed; });
  if (!answered) std::abort();  // the host hung
  if (ending || viewer.closed || !harness->host->connected()) {
    viewer.link->close();
    current.reset();
    harness->awaitSessionEnd();
  }
  return 0;
}
