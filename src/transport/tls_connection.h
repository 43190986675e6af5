#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "transport/tls_parameters.h"
#include "transport/transport_context.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// One TLS-over-TCP connection, client or server end, before or after its handshake. OpenSSL
// runs straight on the non-blocking socket under one lock: connecting, the handshake, large
// sends and goodbyes run on the connection's strand (the link's "Pavo.transport" queue). Once
// ready, the owner reads on its own thread when the socket is readable, and a small send from
// an idle connection is written at once on the caller's thread: a packet in either direction
// costs no hop to the transport thread.
class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
 public:
  enum class State { ready, failed, cancelled };
  struct Event {
    State state;
    std::string errorText;          // for `failed`
    std::uint16_t cipherSuite = 0;  // for `ready`: the negotiated suite
  };
  using EventHandler = std::function<void(const Event&)>;
  // No value once the bytes were taken; the transport's error text otherwise.
  using SendHandler = std::function<void(std::optional<std::string>)>;

  // Where the decrypted stream goes, called on the reading thread. `received` returns false to
  // pause reading; `ended` carries "Connection ended." or the error's text.
  class Reader {
   public:
    virtual ~Reader() = default;
    virtual std::span<std::uint8_t> space() = 0;
    virtual bool received(std::size_t count) = 0;
    virtual void ended(std::string reason) = 0;
  };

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
  // After `ready`, on one owner's thread: the socket to watch for input, valid until cancel().
  int descriptor();
  // `drained`: wait until the socket is readable; `more`: a turn's worth was read, call again
  // soon; `paused`: the reader asked to stop; `ended`: the reader was told why.
  enum class ReadTurn { drained, more, paused, ended };
  // After `ready`, on the owner's thread: decrypts what has arrived into `reader`, at most a
  // bounded turn's worth so that the thread's other work keeps its turn.
  ReadTurn readTurn(Reader& reader);
  // Header and payload go out in one record where they fit. Any thread; sends keep their order.
  void send(Kind kind, Bytes payload, SendHandler handler);
  // Ends the connection; a ready connection says goodbye (TLS close_notify) first.
  void cancel();

  static constexpr double connectTimeout = 8.0;
  // Larger payloads are encrypted on the transport thread, never on the caller's.
  static constexpr std::size_t inlineLimit = 16384;

 private:
  using Strand = asio::strand<asio::io_context::executor_type>;
  struct Write {
    Bytes head;  // the header and the start of the payload: one record
    Bytes payload;
    std::size_t offset = 0;  // bytes of head, then of payload, already taken
    SendHandler handler;
  };
  enum class Flush { done, blocked };
  using Finished = std::vector<std::pair<SendHandler, std::optional<std::string>>>;

  TlsConnection(TransportContext& transport, TlsRole role, std::span<const std::uint8_t> key,
                asio::ip::tcp::socket socket);

  void connect();
  void connectTo(const asio::ip::tcp::resolver::results_type& results);
  void handshake();
  void shake();
  void report(Event event);
  void flushOnStrand();
  Flush flushLocked(Finished& finished);
  std::optional<std::string> writeLocked(Write& write, bool& blocked);
  void goodbye();
  void awaitGoodbye();
  void closeSocket();
  enum class Next { read, write, close };
  Next goodbyeStepLocked();
  void whenSocket(asio::socket_base::wait_type type, void (TlsConnection::*next)());

  TlsRole role_;
  Strand strand_;
  std::shared_ptr<asio::ssl::context> parameters_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string source_;

  // Strand only.
  EventHandler events_;
  bool handshaken_ = false;
  bool cancelled_ = false;
  bool timedOut_ = false;
  bool saidGoodbye_ = false;
  bool notifySent_ = false;

  // Guarded by mutex_: the SSL object, the descriptor's life and the queued writes.
  std::mutex mutex_;
  SSL* ssl_ = nullptr;
  bool usable_ = false;  // handshaken and the socket still open
  std::optional<std::string> broken_;
  std::deque<Write> writes_;
  bool flushing_ = false;  // the strand owns the queue until it is empty
};

}  // namespace pavo
