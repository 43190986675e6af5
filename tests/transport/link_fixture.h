#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_key.h"
#include "support/virtual_main_loop.h"
#include "transport/link.h"
#include "transport/tls_parameters.h"
#include "transport/transport_context.h"

namespace pavo::testing {

inline std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// What one link reported to its owner.
struct LinkEvents {
  bool ready = false;
  std::vector<Packet> packets;
  std::vector<double> roundTrips;
  std::vector<std::string> closes;
};

inline void observe(Link& link, LinkEvents& events) {
  link.onReady = [&events] { events.ready = true; };
  link.onPacket = [&events](const Packet& packet) { events.packets.push_back(packet); };
  link.onRoundTrip = [&events](double seconds) { events.roundTrips.push_back(seconds); };
  link.onClose = [&events](const std::string& reason) { events.closes.push_back(reason); };
}

// A TLS peer driven byte by byte with blocking calls, for feeding a link what a real viewer
// never would. Uses the same TLS parameters as the link.
class RawTlsPeer {
 public:
  RawTlsPeer(TlsRole role, const Bytes& key)
      : context_(linkParameters(key, role)), stream_(io_, *context_), role_(role) {}

  asio::ip::tcp::socket& socket() { return stream_.next_layer(); }
  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }
  asio::error_code handshake() {
    asio::error_code error;
    stream_.handshake(
        role_ == TlsRole::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server,
        error);
    return error;
  }
  void write(const Bytes& bytes) { asio::write(stream_, asio::buffer(bytes)); }
  Bytes read(std::size_t count) {
    Bytes out(count);
    asio::read(stream_, asio::buffer(out));
    return out;
  }
  void closeTcp() { stream_.next_layer().close(); }

 private:
  asio::io_context io_;
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  TlsRole role_;
};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::shared_ptr<Link> client(const Bytes& key, LinkEvents& events) {
    auto link = Link::connect(loop, transport, "127.0.0.1", port(), key);
    observe(*link, events);
    link->start();
    return link;
  }

  // The server end of the next connection to the acceptor.
  std::shared_ptr<Link> server(const Bytes& key, LinkEvents& events) {
    pollfd probe{acceptor_.native_handle(), POLLIN, 0};
    if (poll(&probe, 1, 10000) != 1) {
      ADD_FAILURE() << "no connection arrived";
      return nullptr;
    }
    asio::ip::tcp::socket socket(transport.io());
    acceptor_.accept(socket);
    auto link =
        std::make_shared<Link>(loop, TlsConnection::server(transport, std::move(socket), key));
    observe(*link, events);
    link->start();
    return link;
  }

  // A raw client's TCP connection accepted as a link's server end; the handshake runs later.
  std::shared_ptr<Link> serverFor(RawTlsPeer& peer, const Bytes& key, LinkEvents& events) {
    peer.socket().connect(acceptor_.local_endpoint());
    return server(key, events);
  }

  // Both ends of one connection, ready; none when either end failed to get there.
  std::pair<std::shared_ptr<Link>, std::shared_ptr<Link>> connectedPair(const Bytes& key,
                                                                        LinkEvents& clientEvents,
                                                                        LinkEvents& serverEvents) {
    auto clientLink = client(key, clientEvents);
    auto serverLink = server(key, serverEvents);
    if (!settle([&] { return clientEvents.ready && serverEvents.ready; })) return {};
    return {clientLink, serverLink};
  }

  // The server end of a raw peer's connection, after the peer's handshake.
  std::shared_ptr<Link> readyServerFor(RawTlsPeer& peer, const Bytes& key, LinkEvents& events) {
    auto link = serverFor(peer, key, events);
    if (peer.handshake() || !settle([&] { return events.ready; })) return nullptr;
    return link;
  }

  // Reads from a raw peer while the main loop keeps running, since the link answers from it.
  Bytes readFrom(RawTlsPeer& peer, std::size_t count) {
    auto bytes = std::async(std::launch::async, [&] { return peer.read(count); });
    settle([&] { return bytes.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return bytes.get();
  }

  bool settle(const std::function<bool()>& done, double seconds = 10.0) {
    return loop.runUntil(done, seconds);
  }

  VirtualMainLoop loop;
  TransportContext transport;
  asio::ip::tcp::acceptor acceptor_{transport.io()};
};

}  // namespace pavo::testing
