#include "transport/tls_connection.h"

#include <openssl/ssl.h>

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <chrono>

namespace pavo {

namespace {

// How long a cancelled connection may spend flushing its last writes and exchanging
// close_notify before the socket is dropped.
constexpr auto goodbyeLimit = std::chrono::seconds(2);

bool isEndOfStream(const asio::error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

std::string describe(const asio::error_code& error) {
  return error.message();
}

}  // namespace

TlsConnection::TlsConnection(TransportContext& transport, TlsRole role,
                             std::span<const std::uint8_t> key, asio::ip::tcp::socket socket)
    : role_(role),
      strand_(asio::make_strand(transport.io())),
      parameters_(linkParameters(key, role)),
      stream_(std::move(socket), *parameters_),
      resolver_(strand_),
      timer_(strand_) {}

TlsConnection::~TlsConnection() = default;

std::shared_ptr<TlsConnection> TlsConnection::client(TransportContext& transport, std::string host,
                                                     std::uint16_t port,
                                                     std::span<const std::uint8_t> key,
                                                     std::string source) {
  auto connection = std::shared_ptr<TlsConnection>(
      new TlsConnection(transport, TlsRole::client, key, asio::ip::tcp::socket(transport.io())));
  connection->host_ = std::move(host);
  connection->port_ = port;
  connection->source_ = std::move(source);
  return connection;
}

std::shared_ptr<TlsConnection> TlsConnection::server(TransportContext& transport,
                                                     asio::ip::tcp::socket socket,
                                                     std::span<const std::uint8_t> key) {
  return std::shared_ptr<TlsConnection>(
      new TlsConnection(transport, TlsRole::server, key, std::move(socket)));
}

void TlsConnection::start(EventHandler handler) {
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    if (self->cancelled_) return;
    self->events_ = std::move(handler);
    if (self->role_ == TlsRole::client) {
      self->connect();
    } else {
      self->handshake();
    }
  });
}

void TlsConnection::report(Event event) {
  if (events_) events_(event);
}

void TlsConnection::connect() {
  timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(connectTimeout)));
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->cancelled_) return;
    self->timedOut_ = true;
    self->resolver_.cancel();
    asio::error_code ignored;
    self->stream_.lowest_layer().close(ignored);
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self = shared_from_this()](const asio::error_code& error,
                                  asio::ip::tcp::resolver::results_type results) {
        if (self->cancelled_) return;
        if (error) {
          self->timer_.cancel();
          auto text = self->timedOut_ ? describe(asio::error::timed_out) : describe(error);
          self->report({State::failed, text});
          return;
        }
        self->connectTo(results);
      });
}

void TlsConnection::connectTo(const asio::ip::tcp::resolver::results_type& results) {
  auto connected = [self = shared_from_this()](const asio::error_code& error) {
    if (self->cancelled_) return;
    self->timer_.cancel();
    if (error) {
      self->report(
          {State::failed, self->timedOut_ ? describe(asio::error::timed_out) : describe(error)});
      return;
    }
    self->handshake();
  };
  if (source_.empty()) {
    asio::async_connect(stream_.lowest_layer(), results,
                        [connected](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
                          connected(error);
                        });
    return;
  }
  // Connecting through a range reopens the socket per attempt and would drop the binding, so a
  // bound client connects to the first IPv4 address alone.
  asio::error_code error = asio::error::host_not_found;
  asio::ip::tcp::endpoint target;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) {
      target = entry.endpoint();
      error = {};
      break;
    }
  }
  auto& socket = stream_.lowest_layer();
  if (!error) socket.open(asio::ip::tcp::v4(), error);
  if (!error) socket.bind({asio::ip::make_address(source_, error), 0}, error);
  if (error) {
    asio::post(strand_, [connected, error] { connected(error); });
    return;
  }
  socket.async_connect(target, connected);
}

void TlsConnection::handshake() {
  asio::error_code ignored;
  stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
  auto type =
      role_ == TlsRole::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server;
  stream_.async_handshake(
      type,
      asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error) {
        if (self->cancelled_) return;
        if (error) {
          self->report({State::failed, describe(error)});
          return;
        }
        self->handshaken_ = true;
        const SSL_CIPHER* cipher = SSL_get_current_cipher(self->stream_.native_handle());
        auto suite = static_cast<std::uint16_t>(cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0);
        self->report({State::ready, {}, suite});
      }));
}

void TlsConnection::receive(std::size_t count, ReceiveHandler handler) {
  auto buffer = std::make_shared<Bytes>(count);
  asio::async_read(
      stream_, asio::buffer(*buffer), asio::transfer_exactly(count),
      asio::bind_executor(strand_,
                          [self = shared_from_this(), buffer, count, handler = std::move(handler)](
                              const asio::error_code& error, std::size_t got) {
                            if (self->cancelled_) return;
                            if (!error && got == count) {
                              handler(std::move(*buffer));
                            } else if (!error || isEndOfStream(error)) {
                              handler(PavoError{"Connection ended."});
                            } else {
                              handler(PavoError{describe(error)});
                            }
                          }));
}

void TlsConnection::send(Kind kind, Bytes payload, SendHandler handler) {
  Write write{{}, std::move(payload), std::move(handler)};
  encodeHeader(kind, static_cast<std::uint32_t>(write.payload.size()), write.header.data());
  writes_.push_back(std::move(write));
  if (!writing_) writeNext();
}

// Writes run to the end even after cancel(), so that a last message sent before closing (an
// `end`, an `enrolled`) still reaches the peer; the goodbye limit bounds how long that takes.
void TlsConnection::writeNext() {
  if (writes_.empty()) {
    writing_ = false;
    if (cancelled_) goodbye();
    return;
  }
  writing_ = true;
  const Write& next = writes_.front();
  std::array buffers{asio::buffer(next.header), asio::buffer(next.payload)};
  asio::async_write(stream_, buffers,
                    asio::bind_executor(strand_, [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t) {
                      auto handler = std::move(self->writes_.front().handler);
                      self->writes_.pop_front();
                      if (handler) handler(error ? std::optional(describe(error)) : std::nullopt);
                      self->writeNext();
                    }));
}

void TlsConnection::cancel() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->cancelled_) return;
    self->cancelled_ = true;
    self->resolver_.cancel();
    self->report({State::cancelled, {}});
    self->events_ = nullptr;
    self->timer_.expires_after(goodbyeLimit);
    self->timer_.async_wait([self](const asio::error_code& error) {
      if (!error) self->closeSocket();
    });
    if (!self->handshaken_) {
      self->closeSocket();
    } else if (!self->writing_) {
      self->goodbye();
    }
  });
}

// Sends close_notify and waits (within the goodbye limit) for the peer's.
void TlsConnection::goodbye() {
  auto& socket = stream_.lowest_layer();
  if (!handshaken_ || !socket.is_open() || saidGoodbye_) return;
  saidGoodbye_ = true;
  asio::error_code ignored;
  socket.cancel(ignored);  // the pending read
  stream_.async_shutdown(asio::bind_executor(
      strand_, [self = shared_from_this()](const asio::error_code&) { self->closeSocket(); }));
}

void TlsConnection::closeSocket() {
  timer_.cancel();
  asio::error_code ignored;
  stream_.lowest_layer().close(ignored);
}

}  // namespace pavo
