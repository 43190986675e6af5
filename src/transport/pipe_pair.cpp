#include "transport/pipe_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/work_queue.h"

namespace pavo {
namespace {

void setOptions(int fd) {
  // Linux has no SO_NOSIGPIPE; every send below passes MSG_NOSIGNAL instead.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // An idle recv fails after 18 seconds, which copy takes as the end, so silence in one direction
  // ends both.
  timeval timeout{PipePair::socketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool sendAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A send may take only part, so the rest goes out in the next round.
    bytes += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool connectLoopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

PipePair::PipePair(UniqueFd outside, UniqueFd local)
    : outside_(std::move(outside)), local_(std::move(local)) {
  setOptions(local_.get());
  setOptions(outside_.get());
}

void PipePair::shutdownBoth() {
  shutdown(outside_.get(), SHUT_RDWR);
  shutdown(local_.get(), SHUT_RDWR);
}

void PipePair::copy(int from, int to) {
  std::vector<std::uint8_t> buffer(relayBufferBytes);
  for (;;) {
    ssize_t received = recv(from, buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(received))) break;
  }
  shutdownBoth();
}

void PipePair::relay(std::shared_ptr<PipePair> pair, std::uint16_t port,
                     std::function<void()> finished) {
  std::thread([pair = std::move(pair), port, finished = std::move(finished)] {
    nameCurrentThread("Pavo.relay");
    if (connectLoopback(pair->local(), port)) {
      std::thread back([pair] {
        nameCurrentThread("Pavo.relay");
        pair->copy(pair->local(), pair->outside());
      });
      pair->copy(pair->outside(), pair->local());
      back.join();
    }
    finished();
  }).detach();
}

}  // namespace pavo
