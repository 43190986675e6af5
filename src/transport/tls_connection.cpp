/*
 * Carries framed packets over TLS, as client or server, on a non-blocking socket. Connecting,
 * handshaking, waiting and closing run as short steps on one strand, and the pending handlers hold
 * a shared_ptr that keeps the connection alive. Reads and small writes run on the caller's thread
 * instead, so mutex_ guards the SSL object, the write queue and the flags usable_, flushing_ and
 * broken_. Callers use start(), wait for the ready event, then call readTurn() and send().
 * cancel() lets queued writes drain, exchanges close_notify and closes the socket, all under one
 * time limit.
 */
#include "transport/tls_connection.h"

#include <openssl/err.h>

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "transport/socket_bio.h"

namespace pavo {

namespace {

// How long a cancelled connection may spend flushing its last writes and exchanging
// close_notify before the socket is dropped.
constexpr auto goodbyeLimit = std::chrono::seconds(2);
// Reads in one turn before the thread's other work gets its turn.
constexpr int readsPerTurn = 32;
// A literal, not a std::string: the transport thread may use it while the process exits.
constexpr const char* endedText = "Connection ended.";

// OpenSSL takes lengths as int, so a 3 GiB span is offered as 2147483647 bytes; the read and write
// loops come back for the rest.
int clamp(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// The text for an SSL call that failed with `code`; called at once, on the failing thread.
std::string failureText(int code) {
  // Saved first, because the OpenSSL calls below may change errno.
  int saved = errno;
  unsigned long error = ERR_get_error();
  // Only the oldest queued error is reported; the rest are dropped so that they cannot colour a
  // later SSL_get_error on this thread.
  ERR_clear_error();
  if (code == SSL_ERROR_ZERO_RETURN) return endedText;
  if (error != 0) {
    // As asio words it: "reason (library)".
    const char* reason = ERR_reason_error_string(error);
    const char* library = ERR_lib_error_string(error);
    if (!reason) return endedText;
    return library ? std::string(reason) + " (" + library + ")" : std::string(reason);
  }
  // A syscall error with errno 0 has no text of its own, so it falls through to the plain ending.
  if (code == SSL_ERROR_SYSCALL && saved != 0) return std::strerror(saved);
  return endedText;
}

}  // namespace

// resolver_ and timer_ are built on the strand, so their handlers run there unasked. The socket is
// not, which is why its operations name the strand through bind_executor.
TlsConnection::TlsConnection(TransportContext& transport, TlsRole role,
                             std::span<const std::uint8_t> key, asio::ip::tcp::socket socket)
    : role_(role),
      strand_(asio::make_strand(transport.io())),
      parameters_(linkParameters(key, role)),
      socket_(std::move(socket)),
      resolver_(strand_),
      timer_(strand_) {}

TlsConnection::~TlsConnection() {
  // Frees the BIO too, since SSL_set_bio handed it over. No lock is needed: pending handlers own a
  // reference, so none is left by now.
  if (ssl_) SSL_free(ssl_);
}

// Only stores the target; nothing touches the network until start(). An empty `source` leaves the
// choice of local address to the system.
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
    // A cancel() that reached the strand first wins: the handler is dropped without hearing any
    // event.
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

void TlsConnection::whenSocket(asio::socket_base::wait_type type, void (TlsConnection::*next)()) {
  // Every step re-checks the connection's state, so an aborted wait simply runs it once more.
  socket_.async_wait(
      type, asio::bind_executor(strand_, [self = shared_from_this(), next](
                                             const asio::error_code&) { (self.get()->*next)(); }));
}

// One timer spans both the name lookup and the TCP connect, and is cancelled before the handshake.
// On expiry it aborts whichever is pending; that operation's own handler then reports the failure,
// with timedOut_ turning its "aborted" error into "timed out".
void TlsConnection::connect() {
  timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(connectTimeout)));
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->cancelled_) return;
    self->timedOut_ = true;
    self->resolver_.cancel();
    asio::error_code ignored;
    self->socket_.close(ignored);
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self = shared_from_this()](const asio::error_code& error,
                                  asio::ip::tcp::resolver::results_type results) {
        // cancel() has already reported and dropped the event handler, so there is nothing left to
        // say.
        if (self->cancelled_) return;
        if (error) {
          self->timer_.cancel();
          auto code = self->timedOut_ ? asio::error::timed_out : error;
          self->report({State::failed, code.message()});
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
      auto code = self->timedOut_ ? asio::error::timed_out : error;
      self->report({State::failed, code.message()});
      return;
    }
    self->handshake();
  };
  if (source_.empty()) {
    asio::async_connect(socket_, results,
                        asio::bind_executor(strand_, [connected](const asio::error_code& error,
                                                                 const asio::ip::tcp::endpoint&) {
                          connected(error);
                        }));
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
  if (!error) socket_.open(asio::ip::tcp::v4(), error);
  if (!error) socket_.bind({asio::ip::make_address(source_, error), 0}, error);
  if (error) {
    // Posted, not called, so that this failure arrives as a later strand step like the
    // asynchronous ones.
    asio::post(strand_, [connected, error] { connected(error); });
    return;
  }
  socket_.async_connect(target, asio::bind_executor(strand_, connected));
}

void TlsConnection::handshake() {
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // The SSL calls run with mutex_ held, so they must return want-read or want-write instead of
  // blocking.
  socket_.native_non_blocking(true, ignored);
  SSL* ssl = SSL_new(parameters_->native_handle());
  BIO* bio = ssl ? makeSocketBio(socket_.native_handle()) : nullptr;
  if (!bio) {
    if (ssl) SSL_free(ssl);
    report({State::failed, failureText(SSL_ERROR_SSL)});
    return;
  }
  // Passing one BIO for both directions hands over its single reference; from here SSL_free
  // releases it.
  SSL_set_bio(ssl, bio, bio);
  // Partial writes let SSL_write return after one record, at most 16384 bytes, so write.offset can
  // advance through a large payload. The moving-buffer mode lets a retry pass the same bytes from
  // another address.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // No read-ahead: before each record OpenSSL moves what it read ahead to the front of its
  // buffer, so it copies the stream over and over; the socket BIO reads ahead instead.
  SSL_set_read_ahead(ssl, 0);
  if (role_ == TlsRole::client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  {
    std::lock_guard lock(mutex_);
    ssl_ = ssl;
  }
  shake();
}

// Runs once per wake-up: each want-read or want-write parks it in whenSocket(), and the next call
// resumes the same handshake.
void TlsConnection::shake() {
  if (cancelled_) return;
  int code = SSL_ERROR_NONE;
  std::string failure;
  std::uint16_t suite = 0;
  {
    std::lock_guard lock(mutex_);
    // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a mere
    // want-read into a failure.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      code = SSL_get_error(ssl_, result);
      if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
        failure = failureText(code);
      }
    } else {
      // From here readTurn() and send() may use ssl_; until now they only saw the flag unset.
      usable_ = true;
      const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
      // The two-byte protocol number of the suite, such as 0x1301 for TLS_AES_128_GCM_SHA256, or 0
      // when there is none.
      suite = static_cast<std::uint16_t>(cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0);
    }
  }
  if (code == SSL_ERROR_WANT_READ)
    return whenSocket(asio::socket_base::wait_read, &TlsConnection::shake);
  if (code == SSL_ERROR_WANT_WRITE) {
    return whenSocket(asio::socket_base::wait_write, &TlsConnection::shake);
  }
  if (code != SSL_ERROR_NONE) {
    report({State::failed, failure});
    return;
  }
  handshaken_ = true;
  report({State::ready, {}, suite});
}

int TlsConnection::descriptor() {
  return socket_.native_handle();
}

// Reads until the reader pauses, the socket is drained, the stream ends or the turn's budget is
// spent. After `more`, decrypted or buffered bytes may remain that the descriptor does not show as
// readable, so the caller must call again without waiting for it.
TlsConnection::ReadTurn TlsConnection::readTurn(Reader& reader) {
  for (int turn = 0; turn < readsPerTurn; ++turn) {
    auto space = reader.space();
    int got = 0;
    int code = SSL_ERROR_NONE;
    std::string failure;
    {
      std::lock_guard lock(mutex_);
      if (usable_) {
        ERR_clear_error();
        got = SSL_read(ssl_, space.data(), clamp(space.size()));
        if (got <= 0) code = SSL_get_error(ssl_, got);
        if (got <= 0 && code != SSL_ERROR_WANT_READ) failure = failureText(code);
      } else {
        code = SSL_ERROR_ZERO_RETURN;
        failure = endedText;
      }
    }
    if (got > 0) {
      // Called outside the lock, so the reader may call send() from here.
      if (!reader.received(static_cast<std::size_t>(got))) return ReadTurn::paused;
      continue;
    }
    // The BIO reports want-read only once the socket said EAGAIN, so the next byte to arrive
    // makes the socket readable again.
    if (code == SSL_ERROR_WANT_READ) return ReadTurn::drained;
    reader.ended(failure);
    return ReadTurn::ended;
  }
  return ReadTurn::more;
}

void TlsConnection::send(Kind kind, Bytes payload, SendHandler handler) {
  Write write;
  // The first payload bytes are copied behind the header so that both fit one SSL_write instead of
  // a record for the header alone.
  std::size_t prefix = std::min(payload.size(), inlineLimit - headerLength);
  write.head.resize(headerLength + prefix);
  encodeHeader(kind, static_cast<std::uint32_t>(payload.size()), write.head.data());
  std::copy_n(payload.begin(), prefix, write.head.begin() + headerLength);
  bool small = payload.size() <= inlineLimit;
  write.payload = std::move(payload);
  write.handler = std::move(handler);

  Finished finished;
  bool toStrand = false;
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(write));
    // A flush on the strand already owns the queue and will reach this write; writing here could
    // overtake the earlier ones.
    if (flushing_) return;
    // Only a small write on a usable connection is tried on the caller's thread. Large ones, and
    // whatever a full socket leaves over, go to the strand.
    toStrand = !usable_ || !small || flushLocked(finished) == Flush::blocked;
    flushing_ = toStrand;
  }
  // Handlers run after the lock is released, so they may send again. They run on the sender's
  // thread or on the strand, depending on who finished the write.
  for (auto& [done, error] : finished) {
    if (done) done(std::move(error));
  }
  if (toStrand) asio::post(strand_, [self = shared_from_this()] { self->flushOnStrand(); });
}

// Writes run to the end even after cancel(), so that a last message sent before closing (an
// `end`, an `enrolled`) still reaches the peer; the goodbye limit bounds how long that takes.
void TlsConnection::flushOnStrand() {
  Finished finished;
  Flush state;
  {
    std::lock_guard lock(mutex_);
    state = flushLocked(finished);
    // When blocked, flushing_ stays set, so sends made meanwhile just join the queue.
    if (state == Flush::done) flushing_ = false;
  }
  for (auto& [done, error] : finished) {
    if (done) done(std::move(error));
  }
  if (state == Flush::blocked) {
    whenSocket(asio::socket_base::wait_write, &TlsConnection::flushOnStrand);
  } else if (cancelled_) {
    // cancel() left the goodbye to this flush because it found flushing_ set.
    goodbye();
  }
}

// Empties the queue in order, collecting handlers for the caller to run unlocked. broken_ is never
// cleared: if the second of three writes fails, the first finishes without error and the other two
// with the same text. A write flushed before the handshake completes breaks the connection this
// way too.
TlsConnection::Flush TlsConnection::flushLocked(Finished& finished) {
  while (!writes_.empty()) {
    Write& next = writes_.front();
    if (!usable_ && !broken_) broken_ = endedText;
    if (!broken_) {
      bool blocked = false;
      broken_ = writeLocked(next, blocked);
      if (blocked) return Flush::blocked;
    }
    finished.emplace_back(std::move(next.handler), broken_);
    writes_.pop_front();
  }
  if (!usable_ || broken_) return Flush::done;
  // The socket BIO may still hold bytes that SSL_write counted as sent. If this blocks, the next
  // flush finds the queue empty and resumes here; if it fails, the handlers already collected
  // report success and the next write gets the error.
  auto flushed = flushSocketBio(SSL_get_wbio(ssl_));
  if (flushed == SocketFlush::blocked) return Flush::blocked;
  if (flushed == SocketFlush::failed) broken_ = std::strerror(errno);
  return Flush::done;
}

// Writes what it can of `write`; `blocked` when the socket is full (OpenSSL keeps the record
// it started, and the retry passes the same bytes again).
std::optional<std::string> TlsConnection::writeLocked(Write& write, bool& blocked) {
  std::size_t prefix = write.head.size() - headerLength;
  while (true) {
    std::span<const std::uint8_t> rest;
    if (write.offset < write.head.size()) {
      rest = std::span<const std::uint8_t>(write.head).subspan(write.offset);
    } else {
      // Maps the offset past the head back into the payload, skipping the copied prefix. With an
      // 8-byte header and a 100-byte prefix, offset 108 would give payload byte 100. An empty
      // payload gives 0 and finishes at once.
      std::size_t at = prefix + (write.offset - write.head.size());
      if (at >= write.payload.size()) return std::nullopt;
      rest = std::span<const std::uint8_t>(write.payload).subspan(at);
    }
    ERR_clear_error();
    int sent = SSL_write(ssl_, rest.data(), clamp(rest.size()));
    if (sent > 0) {
      write.offset += static_cast<std::size_t>(sent);
      continue;
    }
    int code = SSL_get_error(ssl_, sent);
    if (code == SSL_ERROR_WANT_WRITE) {
      blocked = true;
      return std::nullopt;
    }
    return failureText(code);
  }
}

void TlsConnection::cancel() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->cancelled_) return;
    self->cancelled_ = true;
    self->resolver_.cancel();
    self->report({State::cancelled, {}});
    // Makes `cancelled` the last event and releases whatever the handler captured.
    self->events_ = nullptr;
    // Rearming the timer also aborts the connect timeout if that is still pending.
    self->timer_.expires_after(goodbyeLimit);
    self->timer_.async_wait([self](const asio::error_code& error) {
      if (!error) self->closeSocket();
    });
    bool idle = false;
    {
      std::lock_guard lock(self->mutex_);
      idle = !self->flushing_;
    }
    // Without a finished handshake there is no session to close politely. Otherwise an idle
    // connection says goodbye now, and a busy one when its flush ends.
    if (!self->handshaken_) {
      self->closeSocket();
    } else if (idle) {
      self->goodbye();
    }
  });
}

// Sends close_notify and waits (within the goodbye limit) for the peer's.
void TlsConnection::goodbye() {
  // Both cancel() and a later flush can get here; only the first starts the exchange.
  if (!handshaken_ || saidGoodbye_) return;
  saidGoodbye_ = true;
  awaitGoodbye();
}

void TlsConnection::awaitGoodbye() {
  Next next;
  {
    std::lock_guard lock(mutex_);
    // Closing the socket aborts a pending wait, which runs this step once more; it must stop here.
    if (!usable_) return;
    next = goodbyeStepLocked();
  }
  if (next == Next::read) {
    whenSocket(asio::socket_base::wait_read, &TlsConnection::awaitGoodbye);
  } else if (next == Next::write) {
    whenSocket(asio::socket_base::wait_write, &TlsConnection::awaitGoodbye);
  } else {
    closeSocket();
  }
}

// Whatever the peer still sends before its close_notify is read and dropped.
TlsConnection::Next TlsConnection::goodbyeStepLocked() {
  ERR_clear_error();
  if (!notifySent_) {
    int result = SSL_shutdown(ssl_);
    if (result == 1) return Next::close;
    // A result of 0 means our close_notify is out and the peer's has not come; it is not an error
    // to look up.
    int code = result == 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    if (code == SSL_ERROR_WANT_WRITE) return Next::write;
    if (code != SSL_ERROR_NONE && code != SSL_ERROR_WANT_READ) return Next::close;
    // Later steps skip SSL_shutdown and only read.
    notifySent_ = true;
  }
  std::array<std::uint8_t, 4096> dropped;
  for (int turn = 0; turn < readsPerTurn; ++turn) {
    ERR_clear_error();
    int got = SSL_read(ssl_, dropped.data(), clamp(dropped.size()));
    if (got > 0) continue;
    // The peer's close_notify and real errors both end the wait.
    if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ) return Next::close;
    return Next::read;
  }
  return Next::read;
}

void TlsConnection::closeSocket() {
  timer_.cancel();
  std::lock_guard lock(mutex_);
  // Cleared under the lock before closing, so that no other thread reads or writes through a
  // descriptor number the system may reuse. Writes flushed afterwards finish with the ended text.
  usable_ = false;
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace pavo
