#include "transport/tail_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "transport/tailnet.h"
#include "wire/pairing.h"

namespace pavo {
namespace {

const std::string notConnected = "Tailscale isn’t connected.";
const std::string noSocket = "Can’t create listening socket.";

std::optional<std::uint16_t> localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

// Port 0 stays in the address, so the kernel picks a free port, which localPort then reads back.
bool bindLoopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<std::string> peerText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

Result<UniqueFd> listenOn(const std::string& address, std::uint16_t port) {
  UniqueFd owned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = owned.get();
  if (!owned) return PavoError{noSocket};
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
      listen(fd, TailListener::backlog) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    // inet_pton leaves errno alone, so a bad text reports whatever came before: as intended,
    // the text was already checked as a tailnet address.
    return PavoError{std::strerror(errno)};
  }
  return owned;
}

}  // namespace

TailListener::LoopbackListener::~LoopbackListener() {
  watch.invalidate();
  limit.invalidate();
}

Result<std::shared_ptr<TailListener>> TailListener::create(MainLoop& loop,
                                                           TransportContext& transport,
                                                           const std::string& address,
                                                           std::uint16_t port, Route route) {
  if (!isTailnetAddress(address) || !Tailnet::isLocalTailnetAddress(address)) {
    return PavoError{notConnected};
  }
  auto fd = listenOn(address, port);
  if (!fd) return fd.error();
  const int watched = fd->get();
  std::shared_ptr<TailListener> listener(
      new TailListener(loop, transport, std::move(*fd), std::move(route)));
  std::weak_ptr<TailListener> weak = listener;
  listener->source_ = loop.watchReadable(watched, [weak] {
    if (auto self = weak.lock()) self->acceptOutside();
  });
  return listener;
}

TailListener::TailListener(MainLoop& loop, TransportContext& transport, UniqueFd fd, Route route)
    : loop_(loop),
      transport_(transport),
      fd_(std::move(fd)),
      route_(std::move(route)),
      mailbox_(loop) {}

TailListener::~TailListener() {
  stop();
}

void TailListener::stop() {
  stopped_ = true;
  mailbox_.close();
  source_.invalidate();
  fd_.reset();
  listeners_.clear();
  for (auto& [id, relay] : pipes_) relay.pair->shutdownBoth();
  pipes_.clear();
}

void TailListener::finish(double farewell, std::function<void()> stopped) {
  stopped_ = true;
  source_.invalidate();
  fd_.reset();
  listeners_.clear();
  finished_ = stopped ? std::move(stopped) : [] {};
  if (pipes_.empty()) return finishNow();
  std::weak_ptr<TailListener> weak = weak_from_this();
  farewell_ = loop_.after(farewell, [weak] {
    if (auto self = weak.lock()) self->finishNow();
  });
}

void TailListener::finishNow() {
  farewell_.invalidate();
  stop();
  if (auto stopped = std::exchange(finished_, nullptr)) loop_.post(std::move(stopped));
}

// Takes every waiting connection (at most a backlog's worth) per wake: a peer opening
// connections faster than one a wake would otherwise fill the kernel's queue, and the next
// viewer's connection attempt would be dropped and retried only a second later.
void TailListener::acceptOutside() {
  for (int taken = 0; taken < backlog && !stopped_; ++taken) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    UniqueFd outside(
        accept4(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    if (!outside) return;
    auto peer = peerText(address);
    if (pipes_.size() >= relayLimit || !peer || !isTailnetAddress(*peer) ||
        relaysOf(*peer) >= relayShare || fcntl(outside.get(), F_SETFL, 0) != 0) {
      continue;
    }
    admit(std::move(outside), *peer);
  }
}

void TailListener::admit(UniqueFd outside, const std::string& peer) {
  auto admission = route_(peer);
  if (!admission || admission->key.size() != keyLength) return;
  UniqueFd localEnd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!localEnd) return;
  const int local = localEnd.get();
  auto pair = std::make_shared<PipePair>(std::move(outside), std::move(localEnd));
  std::uint64_t id = nextID_++;
  auto relayPort = bindLoopback(local) ? localPort(local) : std::nullopt;
  if (!relayPort) return;

  auto listener = std::make_unique<LoopbackListener>();
  listener->fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int listening = listener->fd.get();
  if (!listener->fd || !bindLoopback(listening) || listen(listening, backlog) != 0) return;
  auto port = localPort(listening);
  if (!port) return;
  listener->key = std::move(admission->key);
  listener->accept = std::move(admission->accept);
  listener->relayPort = *relayPort;
  std::weak_ptr<TailListener> weak = weak_from_this();
  listener->watch = loop_.watchReadable(listening, [weak, id] {
    if (auto self = weak.lock()) self->acceptLoopback(id);
  });
  // Dropping the listener also drops its set-up limit, which only ever cleans up while the
  // listener is still waiting.
  listener->limit = loop_.after(setupLimit, [weak, id] {
    if (auto self = weak.lock()) self->cleanUp(id);
  });
  listeners_[id] = std::move(listener);
  pipes_[id] = Relay{pair, peer};

  // The listener is ready as soon as it listens, so the relay starts now.
  PipePair::relay(pair, *port, [mailbox = mailbox_.sender(), weak, id] {
    mailbox.post([weak, id] {
      if (auto self = weak.lock()) self->cleanUp(id);
    });
  });
}

void TailListener::acceptLoopback(std::uint64_t id) {
  auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  LoopbackListener& listener = *found->second;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  UniqueFd fd(
      accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
  if (!fd) return;
  if (address.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
      ntohs(address.sin_port) != listener.relayPort) {
    return;
  }
  auto used = std::move(found->second);
  listeners_.erase(found);
  asio::ip::tcp::socket socket(transport_.io());
  asio::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd.get(), error);
  if (error) return;
  fd.release();  // the socket owns it now
  used->accept(TlsConnection::server(transport_, std::move(socket), used->key));
}

void TailListener::cleanUp(std::uint64_t id) {
  listeners_.erase(id);
  auto pair = pipes_.find(id);
  if (pair == pipes_.end()) return;
  pair->second.pair->shutdownBoth();
  pipes_.erase(pair);
  if (finished_ && pipes_.empty()) finishNow();
}

std::size_t TailListener::relaysOf(const std::string& peer) const {
  return static_cast<std::size_t>(std::count_if(
      pipes_.begin(), pipes_.end(), [&](const auto& entry) { return entry.second.peer == peer; }));
}

}  // namespace pavo
