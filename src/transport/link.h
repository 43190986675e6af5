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

// One encrypted, framed connection to one peer; the same class serves the host's side of an
// accepted connection and a viewer-like client.
//
// Threads: construct, start, close and receive every callback on the main loop. `send` may be
// called from any thread. Once ready, the main loop reads the socket itself whenever it is
// readable, so a packet reaches its handler without a hop through the transport thread; a busy
// main loop reads nothing, which slows the peer through TCP flow control. A turn's packets wait
// in a backlog for the drain posted behind the read, which hands them over one at a time, in
// order. Reading pauses once more than `backlogBytes` of payload wait, and a peer that gets
// more than `backlogLimit` packets into one turn is closed, since no viewer ever sends that
// many at once.
//
//   main: socket readable -> decrypt -> cut packets -> backlog --post--> main: drain
// Large payload buffers are kept once delivered, to be read into again without zero-filling.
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
  void read();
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
  std::unique_ptr<BacklogReader> reader_;
  Timer watch_;
  bool watching_ = false;
  bool readStopped_ = false;  // paused or ended until the drain says otherwise
  // A turn is posted; the watch, firing meanwhile, leaves the reading to it. Otherwise every
  // turn would add another, and work posted behind them (the drain) would wait for them all.
  bool turnPosted_ = false;
};

}  // namespace pavo
