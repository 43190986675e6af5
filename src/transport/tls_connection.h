#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "transport/tls_parameters.h"
#include "transport/transport_context.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// One TLS-over-TCP connection, client or server end, before or after its handshake. Every
// operation and every handler runs on the connection's strand (the link's "Pavo.transport"
// queue); only start() and cancel() may be called from other threads.
class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
 public:
  enum class State { ready, failed, cancelled };
  struct Event {
    State state;
    std::string errorText;          // for `failed`
    std::uint16_t cipherSuite = 0;  // for `ready`: the negotiated suite
  };
  using EventHandler = std::function<void(const Event&)>;
  // Exactly the bytes asked for, or "Connection ended." or the transport's error text.
  using ReceiveHandler = std::function<void(Result<Bytes>)>;
  // No value once the bytes were taken; the transport's error text otherwise.
  using SendHandler = std::function<void(std::optional<std::string>)>;
  using Strand = asio::strand<asio::io_context::executor_type>;

  // Connects to host:port (8 s limit), then shakes hands as the TLS client. A `source`
  // address, when given, is the one the connection comes from.
  static std::shared_ptr<TlsConnection> client(TransportContext& transport, std::string host,
                                               std::uint16_t port,
                                               std::span<const std::uint8_t> key,
                                               std::string source = {});
  // Shakes hands as the TLS server over a TCP connection already accepted on `transport`.
  static std::shared_ptr<TlsConnection> server(TransportContext& transport,
                                               asio::ip::tcp::socket socket,
                                               std::span<const std::uint8_t> key);

  ~TlsConnection();

  void start(EventHandler handler);
  void receive(std::size_t count, ReceiveHandler handler);
  // Header and payload go out together as one write, without joining them first.
  void send(Kind kind, Bytes payload, SendHandler handler);
  // Ends the connection; a ready connection says goodbye (TLS close_notify) first.
  void cancel();
  const Strand& strand() const { return strand_; }

  static constexpr double connectTimeout = 8.0;

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  TlsConnection(TransportContext& transport, TlsRole role, std::span<const std::uint8_t> key,
                asio::ip::tcp::socket socket);

  void connect();
  void connectTo(const asio::ip::tcp::resolver::results_type& results);
  void handshake();
  void report(Event event);
  void writeNext();
  void goodbye();
  void closeSocket();

  TlsRole role_;
  Strand strand_;
  std::shared_ptr<asio::ssl::context> parameters_;
  Stream stream_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string source_;
  EventHandler events_;
  struct Write {
    std::array<std::uint8_t, headerLength> header;
    Bytes payload;
    SendHandler handler;
  };
  std::deque<Write> writes_;
  bool writing_ = false;
  bool handshaken_ = false;
  bool cancelled_ = false;
  bool timedOut_ = false;
  bool saidGoodbye_ = false;
};

}  // namespace pavo
