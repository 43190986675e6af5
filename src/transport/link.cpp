#include "transport/link.h"

#include <algorithm>
#include <asio/post.hpp>

namespace pavo {

namespace {
const std::string connectFailed = "Connection failed. Check Tailscale and pairing. ";
const std::string notAuthenticated = "Authentication failed. Pair again on your Mac.";
const std::string stoppedResponding = "The Mac stopped responding. Check Tailscale and try again.";
}  // namespace

std::shared_ptr<Link> Link::connect(MainLoop& loop, TransportContext& transport,
                                    std::string address, std::uint16_t port,
                                    std::span<const std::uint8_t> key) {
  return std::make_shared<Link>(loop,
                                TlsConnection::client(transport, std::move(address), port, key));
}

Link::Link(MainLoop& loop, std::shared_ptr<TlsConnection> socket)
    : loop_(loop), socket_(std::move(socket)), lastReceived_(loop.uptime()) {}

Link::~Link() {
  timer_.invalidate();
  socket_->cancel();
}

void Link::start() {
  std::weak_ptr<Link> weak = weak_from_this();
  socket_->start([weak, &loop = loop_](const TlsConnection::Event& event) {
    loop.post([weak, event] {
      if (auto self = weak.lock()) self->handleEvent(event);
    });
  });
  timer_ = loop_.every(keepAliveInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void Link::handleEvent(const TlsConnection::Event& event) {
  if (closed_) return;
  switch (event.state) {
    case TlsConnection::State::failed:
      close(connectFailed + event.errorText);
      break;
    case TlsConnection::State::ready:
      becomeReady(event.cipherSuite);
      break;
    case TlsConnection::State::cancelled:
      close(defaultReason);
      break;
  }
}

void Link::becomeReady(std::uint16_t cipherSuite) {
  if (cipherSuite != linkCipherSuite) {
    close(notAuthenticated);
    return;
  }
  ready_ = true;
  lastReceived_ = loop_.uptime();
  onReady();
  if (ready_) readNext();
}

// The read loop runs on the strand and never locks the link there: the link may only die on
// the main loop, so the strand side holds the connection and a weak reference to post back.
void Link::readHeader(std::shared_ptr<TlsConnection> socket, MainLoop& loop,
                      std::weak_ptr<Link> weak) {
  socket->receive(headerLength, [socket, &loop, weak](Result<Bytes> header) {
    if (!header) return fail(loop, weak, header.error().message);
    auto parsed = parseHeader(*header);
    if (!parsed) return fail(loop, weak, parsed.error().message);
    if (parsed->length == 0) return deliver(loop, weak, Packet{parsed->kind, {}});
    socket->receive(parsed->length, [&loop, weak, kind = parsed->kind](Result<Bytes> payload) {
      if (!payload) return fail(loop, weak, payload.error().message);
      deliver(loop, weak, Packet{kind, std::move(*payload)});
    });
  });
}

void Link::deliver(MainLoop& loop, std::weak_ptr<Link> weak, Packet packet) {
  double receivedAt = loop.uptime();
  loop.post([weak, packet = std::move(packet), receivedAt] {
    if (auto self = weak.lock()) self->handlePacket(packet, receivedAt);
  });
}

void Link::fail(MainLoop& loop, std::weak_ptr<Link> weak, std::string reason) {
  loop.post([weak, reason = std::move(reason)] {
    if (auto self = weak.lock()) self->close(reason);
  });
}

void Link::handlePacket(const Packet& packet, double receivedAt) {
  if (!ready_) return;
  lastReceived_ = receivedAt;
  switch (packet.kind) {
    case Kind::pong:
      if (pingSent_) {
        double roundTrip = receivedAt - *pingSent_;
        pingSent_.reset();
        onRoundTrip(std::max(0.0, roundTrip));
      }
      break;
    case Kind::ping:
      send(Kind::pong, {});
      break;
    default:
      onPacket(packet);
      break;
  }
  if (ready_) readNext();
}

void Link::readNext() {
  asio::post(socket_->strand(), [socket = socket_, &loop = loop_, weak = weak_from_this()] {
    readHeader(socket, loop, weak);
  });
}

void Link::send(Kind kind, Bytes data, std::function<void()> completion) {
  if (!ready_ || !isValidLength(data.size(), kind)) {
    if (completion) completion();
    return;
  }
  asio::post(socket_->strand(), [weak = weak_from_this(), socket = socket_, kind,
                                 data = std::move(data), completion = std::move(completion),
                                 &loop = loop_]() mutable {
    socket->send(kind, std::move(data),
                 [weak, completion = std::move(completion),
                  &loop](std::optional<std::string> error) mutable {
                   loop.post([weak, error = std::move(error), completion = std::move(completion)] {
                     auto self = weak.lock();
                     if (!self) return;
                     if (error) self->close(*error);
                     if (completion) completion();
                   });
                 });
  });
}

void Link::send(const Control& message, std::function<void()> completion) {
  auto bytes = encodeControl(message);
  if (!bytes) return;
  send(Kind::control, std::move(*bytes), std::move(completion));
}

void Link::close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  ready_ = false;
  timer_.invalidate();
  socket_->cancel();
  // Copied out first: the owner's handler may drop its last reference to this link.
  auto handler = onClose;
  handler(reason);
}

void Link::tick() {
  double now = loop_.uptime();
  if (now - lastReceived_ > silenceLimit) {
    close(stoppedResponding);
    return;
  }
  if (ready_ && !pingSent_) {
    pingSent_ = now;
    send(Kind::ping, {});
  }
}

}  // namespace pavo
