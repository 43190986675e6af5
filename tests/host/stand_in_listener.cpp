/*
 * Opens a TCP socket on the 127.x twin of a tailnet address and hands its connections to the code
 * under test. create binds the socket, then has the main loop call acceptOne whenever it turns
 * readable. acceptOne turns the peer's address back into its 100.x twin, asks the route for an
 * admission, and passes that a server-side TLS connection.
 */
#include "host/stand_in_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/tls_connection.h"

namespace pavo::testing {
namespace {

std::string withFirstOctet(const std::string& address, const std::string& octet) {
  auto dot = address.find('.');
  return dot == std::string::npos ? address : octet + address.substr(dot);
}

Result<int> listenOn(const std::string& address, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PavoError{std::strerror(errno)};
  // A host made again in the same test takes the same port while old connections linger.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      listen(fd, TailListener::backlog) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string text = std::strerror(errno);
    close(fd);
    return PavoError{text};
  }
  return fd;
}

// Asking the socket matters when port 0 was requested, since the kernel then picks the number.
std::uint16_t boundPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

}  // namespace

std::string loopbackTwin(const std::string& tailnetAddress) {
  return withFirstOctet(tailnetAddress, "127");
}

std::string tailnetTwin(const std::string& loopbackAddress) {
  return withFirstOctet(loopbackAddress, "100");
}

Result<std::shared_ptr<StandInListener>> StandInListener::create(MainLoop& loop,
                                                                 TransportContext& transport,
                                                                 const std::string& address,
                                                                 std::uint16_t port,
                                                                 TailListener::Route route) {
  auto fd = listenOn(loopbackTwin(address), port);
  if (!fd) return fd.error();
  std::shared_ptr<StandInListener> listener(
      new StandInListener(transport, *fd, boundPort(*fd), std::move(route)));
  // The callback holds a weak pointer so that it does not keep the listener alive by itself.
  std::weak_ptr<StandInListener> weak = listener;
  listener->watch_ = loop.watchReadable(*fd, [weak] {
    if (auto self = weak.lock()) self->acceptOne();
  });
  return listener;
}

StandInListener::StandInListener(TransportContext& transport, int fd, std::uint16_t port,
                                 TailListener::Route route)
    : transport_(transport), fd_(fd), port_(port), route_(std::move(route)) {}

StandInListener::~StandInListener() {
  stop();
}

void StandInListener::stop() {
  // The watch ends before the descriptor closes, as the kernel may give the same number to another
  // file. The -1 left behind makes a second stop, such as the destructor's, harmless.
  watch_.invalidate();
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

void StandInListener::acceptOne() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  auto admission = route_(tailnetTwin(text));
  asio::ip::tcp::socket socket(transport_.io());
  asio::error_code error;
  // Once assign succeeds the socket owns the descriptor. With no admission or a failed assign it
  // is still ours, hence the close below.
  if (admission) socket.assign(asio::ip::tcp::v4(), fd, error);
  if (!admission || error) {
    close(fd);
    return;
  }
  admission->accept(TlsConnection::server(transport_, std::move(socket), admission->key));
}

}  // namespace pavo::testing
