/*
 * Lets OpenSSL read and write a non-blocking socket through two buffers held in a SocketState per
 * BIO. Writes are appended and count as done before they reach the socket; flush sends them when
 * the buffer would overflow, when OpenSSL asks, or through flushSocketBio. Reads are served from
 * one larger recv until it is used up. A socket that can't go on yet sets a retry flag, which is
 * how OpenSSL tells a wait from a failure.
 */
#include "transport/socket_bio.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace pavo {
namespace {

// Sixteen full records.
constexpr std::size_t bufferLimit = 16 * (16384 + 64);
// OpenSSL asks for a record's header and then its body; one receive serves four records (more
// measured no faster).
constexpr std::size_t receiveLimit = 4 * (16384 + 64);

struct SocketState {
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  std::size_t sent = 0;                      // of buffer
  std::unique_ptr<std::uint8_t[]> received;  // left uninitialised: recv fills it
  std::size_t receivedEnd = 0;
  std::size_t taken = 0;  // of received

  std::size_t waiting() const { return buffer.size() - sent; }

  SocketFlush flush() {
    while (waiting() > 0) {
      ssize_t done = ::send(fd, buffer.data() + sent, waiting(), MSG_NOSIGNAL);
      if (done > 0) {
        // A partial send is remembered, so a flush that was blocked goes on from there next time.
        sent += static_cast<std::size_t>(done);
      } else if (done < 0 && errno == EINTR) {
        continue;
      } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return SocketFlush::blocked;
      } else {
        // A send that returns 0 sets no errno, and callers may read it after a failure.
        if (done == 0) errno = EPIPE;
        return SocketFlush::failed;
      }
    }
    buffer.clear();
    sent = 0;
    return SocketFlush::empty;
  }
};

SocketState& state(BIO* bio) {
  return *static_cast<SocketState*>(BIO_get_data(bio));
}

int writeSocket(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  SocketState& socket = state(bio);
  auto size = static_cast<std::size_t>(length);
  // With 250000 bytes waiting, a record of 16448 would make 266448, over the limit of 263168, so
  // the buffer is sent first. If that blocks, nothing of the record is taken and OpenSSL's retry
  // can't duplicate it. An empty buffer takes a write of whatever size.
  if (socket.waiting() > 0 && socket.waiting() + size > bufferLimit) {
    auto flushed = socket.flush();
    if (flushed == SocketFlush::failed) return -1;
    if (flushed == SocketFlush::blocked) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  socket.buffer.insert(socket.buffer.end(), bytes, bytes + size);
  return length;
}

int readSocket(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  SocketState& socket = state(bio);
  if (socket.taken == socket.receivedEnd) {
    if (!socket.received) socket.received.reset(new std::uint8_t[receiveLimit]);
    ssize_t got = ::recv(socket.fd, socket.received.get(), receiveLimit, 0);
    socket.taken = 0;
    socket.receivedEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got <= 0) {
      // A result of 0 is the peer's end of stream and gets no retry flag.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
      }
      return static_cast<int>(got);
    }
  }
  std::size_t count = std::min(static_cast<std::size_t>(length), socket.receivedEnd - socket.taken);
  std::memcpy(data, socket.received.get() + socket.taken, count);
  socket.taken += count;
  return static_cast<int>(count);
}

// OpenSSL flushes after each handshake flight and alert.
long control(BIO* bio, int command, long, void*) {
  if (command != BIO_CTRL_FLUSH) return 0;
  BIO_clear_retry_flags(bio);
  switch (state(bio).flush()) {
    case SocketFlush::empty:
      return 1;
    case SocketFlush::blocked:
      BIO_set_retry_write(bio);
      return 0;
    case SocketFlush::failed:
      break;
  }
  return -1;
}

int create(BIO* bio) {
  BIO_set_data(bio, new SocketState);
  // BIO_read and BIO_write refuse a BIO that isn't marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

int destroy(BIO* bio) {
  delete static_cast<SocketState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* method() {
  static BIO_METHOD* made = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pavo socket");
    BIO_meth_set_write(m, writeSocket);
    BIO_meth_set_read(m, readSocket);
    BIO_meth_set_ctrl(m, control);
    BIO_meth_set_create(m, create);
    BIO_meth_set_destroy(m, destroy);
    return m;
  }();
  return made;
}

}  // namespace

BIO* makeSocketBio(int fd) {
  BIO* bio = BIO_new(method());
  if (bio) state(bio).fd = fd;
  return bio;
}

// A `blocked` result keeps the unsent rest; call again once the socket is writable.
SocketFlush flushSocketBio(BIO* bio) {
  return state(bio).flush();
}

}  // namespace pavo
