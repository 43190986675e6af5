// Raw bytes from a paired viewer straight onto its TLS link, with no framing of ours, so bad
// kinds, bad lengths and packets cut short reach the host's reader. The first input byte
// picks the moment: odd, after `open` made the link the session (awaiting `welcome`); even,
// while the link still waits for its first message. When the bytes happen to be whole
// packets, a ping after them must be answered (or the link closed); then the viewer says
// goodbye, and the host must close the link and end any session. Every input takes one
// handshake, and the next input's handshake shows the host still admits its viewer.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <thread>

#include "fuzz/session_harness.h"

namespace {

using namespace pavo;
using namespace pavo::testing;

SessionHarness* harness = nullptr;
SSL_CTX* clientContext = nullptr;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_session_raw: %s\n", what);
  std::abort();
}

// How many pings the bytes hold when they are exactly a run of valid packets; none otherwise.
std::optional<int> pingsIn(std::span<const std::uint8_t> bytes) {
  int pings = 0;
  while (!bytes.empty()) {
    if (bytes.size() < headerLength) return std::nullopt;
    Result<PacketHeader> header = parseHeader(bytes.first(headerLength));
    if (!header || bytes.size() - headerLength < header->length) return std::nullopt;
    if (header->kind == Kind::ping) ++pings;
    bytes = bytes.subspan(headerLength + header->length);
  }
  return pings;
}

// A viewer below the Link: its own TLS client over a non-blocking socket, pumped together
// with the host's loop. It reads the host's packets and checks their framing.
class RawViewer {
 public:
  ~RawViewer() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }

  // False when the host refused the connection or the handshake.
  bool connect() {
    fd_ = tcpFrom(viewerAddress, harness->port);
    if (fd_ < 0) return false;
    ssl_ = SSL_new(clientContext);
    SSL_set_fd(ssl_, fd_);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_connect_state(ssl_);
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    bool done = pump([this] {
      int result = SSL_do_handshake(ssl_);
      if (result == 1) return true;
      if (!wouldBlock(result)) closed_ = true;
      return closed_;
    });
    return done && !closed_;
  }

  // All of `bytes` onto the link, unless the host closes it first.
  void write(std::span<const std::uint8_t> bytes) {
    bool done = pump([&] {
      if (!bytes.empty()) {
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
        int written = SSL_write(ssl_, bytes.data(), chunk);
        if (written > 0) bytes = bytes.subspan(static_cast<std::size_t>(written));
        if (written <= 0 && !wouldBlock(written)) closed_ = true;
      }
      return bytes.empty() || closed_;
    });
    if (!done) fail("the host stopped reading without closing the link");
  }

  void send(Kind kind, const Bytes& payload) {
    Bytes packet(headerLength);
    encodeHeader(kind, static_cast<std::uint32_t>(payload.size()), packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    write(packet);
  }

  // TLS close_notify and the end of our half of the stream.
  void goodbye() {
    if (!closed_) SSL_shutdown(ssl_);
    shutdown(fd_, SHUT_WR);
  }

  // Pumps the host's loop and this viewer's reads until `done` or 5 s of real time. It spins
  // rather than sleeps: the socket's bytes do not wake the loop, and handshakes set the pace.
  bool pump(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      harness->loop.runPending();
      readAll();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }

  bool closed() const { return closed_; }
  bool welcomed() const { return welcomed_; }
  int pongs() const { return pongs_; }

 private:
  bool wouldBlock(int result) const {
    int error = SSL_get_error(ssl_, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
  }

  void readAll() {
    if (closed_ || !ssl_) return;
    std::uint8_t chunk[16384];
    for (;;) {
      int count = SSL_read(ssl_, chunk, sizeof chunk);
      if (count <= 0) {
        if (!wouldBlock(count)) closed_ = true;
        break;
      }
      received_.insert(received_.end(), chunk, chunk + count);
    }
    takePackets();
  }

  void takePackets() {
    std::size_t at = 0;
    while (received_.size() - at >= headerLength) {
      std::span<const std::uint8_t> header(received_.data() + at, headerLength);
      Result<PacketHeader> parsed = parseHeader(header);
      if (!parsed) fail("the host sent a packet with a bad header");
      if (received_.size() - at - headerLength < parsed->length) break;
      std::span<const std::uint8_t> payload(received_.data() + at + headerLength, parsed->length);
      take(parsed->kind, payload);
      at += headerLength + parsed->length;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void take(Kind kind, std::span<const std::uint8_t> payload) {
    if (kind == Kind::pong) ++pongs_;
    if (kind != Kind::control) return;
    Result<Control> control = decodeControl(payload);
    if (!control) fail("the host sent a control message that does not decode");
    if (control->is<Control::Welcome>()) welcomed_ = true;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  Bytes received_;
  bool closed_ = false;
  bool welcomed_ = false;
  int pongs_ = 0;
};

void openSession(RawViewer& viewer) {
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  viewer.send(Kind::control, *encodeControl(Control{Control::Open{preferences}}));
  if (!viewer.pump([&] { return viewer.welcomed() || viewer.closed(); }) || !viewer.welcomed()) {
    fail("the host did not welcome its paired viewer");
  }
}

}  // namespace

// At exit, after the host and its transport thread are gone, LeakSanitizer still finds
// OpenSSL's per-thread state of that thread (a few KB, the same after 20 inputs as after 200).
// The host's memory over time is the soak test's subject, not this fuzzer's.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // a write after the host closed fails instead
  harness = SessionHarness::start("fuzz_session_raw", false);
  // libFuzzer ends with exit(): the host's transport thread goes before the globals it uses.
  std::atexit([] { delete harness; });
  static auto parameters = linkParameters(viewerKey(), TlsRole::client);
  clientContext = parameters->native_handle();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  std::optional<RawViewer> connected;
  // The listener turns a peer away while three relays of its own are still open, and the relays
  // of the inputs just before wind down on their own threads, which a loaded machine may leave
  // behind this loop; a later attempt finds them gone, and a host that refuses for good still
  // fails every attempt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    connected.emplace();
    if (connected->connect()) break;
    connected.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    harness->loop.runPending();
  }
  if (!connected) fail("the host refused its paired viewer");
  RawViewer& viewer = *connected;
  bool session = (data[0] & 1) != 0;
  if (session) openSession(viewer);
  viewer.write(bytes);
  if (std::optional<int> pings = pingsIn(bytes)) {
    viewer.send(Kind::ping, {});
    int expected = *pings + 1;
    if (!viewer.pump([&] { return viewer.pongs() >= expected || viewer.closed(); })) {
      fail("the host left a ping unanswered");
    }
  }
  viewer.goodbye();
  if (!viewer.pump([&] { return viewer.closed(); })) fail("the host kept a link its viewer left");
  harness->awaitSessionEnd();
  return 0;
}
