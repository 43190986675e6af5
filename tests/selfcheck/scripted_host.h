/*
 * Listens on a loopback port and turns incoming connections into recorded links. The accept loop
 * runs on the transport's io context and only queues raw sockets in a shared State under its
 * mutex. hasPeers, called by the test, drains that queue and builds a Peer with a server-side TLS
 * link around each socket. A test therefore passes port() to the code it checks, then polls
 * hasPeers until it returns true before it looks into peers.
 */
#pragma once

#include <asio/ip/tcp.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/virtual_main_loop.h"
#include "transport/link.h"
#include "transport/transport_context.h"

namespace pavo::testing {

// The host's side of the wire played by the test: a TLS-PSK server on 127.0.0.1 whose every
// accepted connection becomes a Link that records what the check sends.
class ScriptedHost {
 public:
  struct Peer {
    std::shared_ptr<Link> link;
    std::vector<Packet> packets;
    std::vector<Control> controls;
    std::vector<std::string> closes;

    std::size_t count(Kind kind) const {
      std::size_t found = 0;
      for (const auto& packet : packets) found += packet.kind == kind;
      return found;
    }
    void send(Kind kind, Bytes data) { link->send(kind, std::move(data)); }
    void send(const Control& message) { link->send(message); }
  };

  ScriptedHost(VirtualMainLoop& loop, TransportContext& transport, Bytes key)
      : loop_(loop), transport_(transport), key_(std::move(key)) {
    state_ = std::make_shared<State>(transport.io());
    state_->acceptor.open(asio::ip::tcp::v4());
    state_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free port, so the number in use has to be read back from
    // local_endpoint after the bind.
    state_->acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    asio::post(transport.io(), [state = state_] { accept(state); });
  }

  ~ScriptedHost() {
    peers.clear();
    // Posted so that the close runs on the io context, like the accepts. The captured state may
    // outlive this object; closing cancels the pending accept, whose handler then gets an error
    // and does not start another.
    asio::post(transport_.io(), [state = state_] { state->acceptor.close(); });
  }

  std::uint16_t port() const { return port_; }

  // Turns connections accepted so far into links; true once `count` exist.
  bool hasPeers(std::size_t count) {
    std::deque<asio::ip::tcp::socket> taken;
    {
      std::lock_guard lock(state_->mutex);
      taken.swap(state_->sockets);
    }
    // Links are built after the lock is released, so the accept handler never waits for that work.
    for (auto& socket : taken) adopt(std::move(socket));
    return peers.size() >= count;
  }

  std::vector<std::unique_ptr<Peer>> peers;

 private:
  struct State {
    explicit State(asio::io_context& io) : acceptor(io) {}
    asio::ip::tcp::acceptor acceptor;
    std::mutex mutex;
    std::deque<asio::ip::tcp::socket> sockets;  // guarded by mutex
  };

  static void accept(std::shared_ptr<State> state) {
    state->acceptor.async_accept([state](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      {
        std::lock_guard lock(state->mutex);
        state->sockets.push_back(std::move(socket));
      }
      accept(state);
    });
  }

  void adopt(asio::ip::tcp::socket socket) {
    auto peer = std::make_unique<Peer>();
    // The callbacks keep this plain pointer. It stays valid while the vector grows because the
    // Peer itself lives on the heap, and the callbacks are set before start() so that early
    // packets are recorded too.
    auto* raw = peer.get();
    raw->link =
        std::make_shared<Link>(loop_, TlsConnection::server(transport_, std::move(socket), key_));
    raw->link->onPacket = [raw](const Packet& packet) {
      raw->packets.push_back(packet);
      if (packet.kind != Kind::control) return;
      if (auto control = decodeControl(packet.data)) raw->controls.push_back(*control);
    };
    raw->link->onClose = [raw](const std::string& reason) { raw->closes.push_back(reason); };
    raw->link->start();
    peers.push_back(std::move(peer));
  }

  VirtualMainLoop& loop_;
  TransportContext& transport_;
  Bytes key_;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace pavo::testing
