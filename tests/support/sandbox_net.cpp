/*
 * Picks ports by binding sockets to them and probes TCP connections by their socket results. One
 * picker releases its port at once and leaves a short gap before use, while the other keeps its
 * socket open as a claim. The probes build on plain connect, poll and recv, and treat failure as
 * an answer rather than throwing.
 */
#include "support/sandbox_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

namespace pavo::testing {

// Below the kernel's ephemeral range (32768 and up), so no outgoing connection of a parallel
// test takes the port between this check and its use; random, so parallel tests rarely meet.
unsigned short freeLoopbackPort() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto port = static_cast<unsigned short>(ports(random));
    address.sin_port = htons(port);
    // The bind fails while another socket holds the port. This socket never connected, so closing
    // it leaves no TIME_WAIT state and the caller can bind straight away.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
}

unsigned short reservedTailnetPort() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(10000, 19999);
  // Where the address is not configured every bind fails, so the attempts are bounded and end in
  // an exception instead of a hang.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "100.101.102.107", &address.sin_addr);
    auto port = static_cast<unsigned short>(ports(random));
    address.sin_port = htons(port);
    // The claim excludes other callers binding this same address and port, yet a listener on the
    // host's own address can still use the number.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return port;  // the descriptor stays open on purpose: it is the reservation
    }
    close(fd);
  }
  throw std::runtime_error("no tailnet port left to reserve; is this the sandbox?");
}

int tcpFrom(const std::string& source, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, hostAddress.c_str(), &to.sin_addr);
  // Binding first fixes the source address the host sees; the source port stays 0, so the kernel
  // chooses one. On success the caller owns the descriptor.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool acceptsConnection(std::uint16_t port, int timeoutMS) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, hostAddress.c_str(), &to.sin_addr);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd probe{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also makes the socket writable, so SO_ERROR decides: 0 means connected.
    // A timeout makes poll return 0 and counts as not accepting.
    connected = poll(&probe, 1, timeoutMS) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  close(fd);
  return connected;
}

bool closedByPeer(int fd, double seconds) {
  pollfd probe{fd, POLLIN, 0};
  if (poll(&probe, 1, static_cast<int>(seconds * 1000)) != 1) return false;
  char byte;
  // An orderly close reads 0 and a reset reads -1. Waiting data reads 1, which means not closed,
  // and that byte is consumed.
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace pavo::testing
