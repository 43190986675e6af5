#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/main_loop.h"
#include "transport/tls_connection.h"
#include "wire/control.h"
#include "wire/packet.h"

namespace pavo {

class PayloadPool;

// One encrypted, framed connection to one peer; the same class serves the host's side of an
// accepted connection and a viewer-like client.
//
// Threads: construct, start, close and receive every callback on the main loop. `send` may be
// called from any thread. The connection's strand ("Pavo.transport") reads ahead into a small
// backlog that the main loop drains one packet at a time, in order. The backlog is bounded:
// reading pauses once more than `backlogBytes` of payload wait (so a busy main thread still slows
// the peer through TCP flow control), and a peer more than `backlogLimit` packets ahead of the main
// loop is closed, since no viewer ever sends that many between two turns of the loop.
//
//   strand: decrypt -> cut packets -> backlog --post (when it was empty)--> main: drain
// Large payload buffers go back to the strand once delivered, to be read into again without
// zero-filling.
class Link : public std::enable_shared_from_this<Link> {
 public:
  static constexpr double keepAliveInterval = 2.0;
  static constexpr double silenceLimit = 10.0;
  static inline const std::string defaultReason = "Disconnected.";
  static inline const std::string floodReason = "The peer sent too many packets at once.";
  static constexpr std::size_t backlogLimit = 1024;
  static constexpr std::size_t backlogBytes = 4 * 1024 * 1024;

  // Client end: connects to (address, port) with `key`; call start() to begin.
  static std::shared_ptr<Link> connect(MainLoop& loop, TransportContext& transport,
                                       std::string address, std::uint16_t port,
                                       std::span<const std::uint8_t> key);
  Link(MainLoop& loop, std::shared_ptr<TlsConnection> socket);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  std::function<void(double)> onRoundTrip = [](double) {};
  std::function<void()> onReady = [] {};
  std::function<void(const Packet&)> onPacket = [](const Packet&) {};
  std::function<void(const std::string&)> onClose = [](const std::string&) {};

  void start();
  void send(Kind kind, Bytes data, std::function<void()> completion = {});
  void send(const Control& message, std::function<void()> completion = {});
  void close(const std::string& reason = defaultReason);

  bool ready() const { return ready_.load(); }

 private:
  class Backlog;
  class BacklogReader;

  void handleEvent(const TlsConnection::Event& event);
  void becomeReady(std::uint16_t cipherSuite);
  void drain();
  void handlePacket(const Packet& packet, double receivedAt);
  void tick();

  MainLoop& loop_;
  std::shared_ptr<TlsConnection> socket_;
  double lastReceived_;
  Timer timer_;
  std::atomic<bool> ready_{false};
  bool closed_ = false;
  std::optional<double> pingSent_;
  std::shared_ptr<Backlog> backlog_;
  std::shared_ptr<PayloadPool> pool_;
};

}  // namespace pavo
