/*
 * Carries packets between the main loop and one TLS connection and decides when that connection is
 * over. Socket events are posted to the main loop; once the handshake is accepted, read pulls
 * decrypted bytes through a BacklogReader, which queues packets, and the drain it posts hands them
 * to the callbacks. A timer sends pings and watches for silence. Failures, silence and the owner's
 * request all go through close, which reports onClose once; the destructor reports nothing.
 */
#include "transport/link.h"

#include <algorithm>
#include <vector>

#include "transport/packet_reader.h"
#include "transport/payload_pool.h"

namespace pavo {

namespace {
const std::string connectFailed = "Connection failed. Check Tailscale and pairing. ";
const std::string notAuthenticated = "Authentication failed. Pair again on your Mac.";
const std::string stoppedResponding = "The Mac stopped responding. Check Tailscale and try again.";
}  // namespace

// Packets read in one turn, waiting for the drain posted behind the read.
class Link::Backlog {
 public:
  struct Entry {
    Packet packet;
    double receivedAt;
  };
  struct Batch {
    std::vector<Entry> packets;
    std::optional<std::string> end;
    bool paused = false;
  };

  // Adds what was just read; false pauses reading. `post` tells whether a drain needs posting
  // (none is on its way).
  bool add(std::vector<Packet>& packets, double receivedAt, std::optional<std::string> end,
           bool& post) {
    for (auto& packet : packets) {
      // The 1025th waiting packet sets the flood reason and is dropped with the rest of the turn;
      // the 1024 before it are still handed over ahead of the close.
      if (entries_.size() == backlogLimit) {
        end_ = floodReason;
        break;
      }
      bytes_ += packet.data.size();
      entries_.push_back({std::move(packet), receivedAt});
    }
    if (!end_) end_ = std::move(end);
    // Exactly 4194304 waiting bytes still read on; one more pauses. An ended stream isn't marked
    // paused, so the drain won't resume it.
    paused_ = !end_ && bytes_ > backlogBytes;
    post = !posted_ && (!entries_.empty() || end_);
    posted_ = posted_ || post;
    return !end_ && !paused_;
  }

  // Everything waiting, in order.
  Batch take() {
    Batch batch{std::move(entries_), std::move(end_), paused_};
    entries_.clear();
    // A moved-from optional still holds a value, so without the reset the next add would see an
    // ended stream.
    end_.reset();
    bytes_ = 0;
    paused_ = false;
    posted_ = false;
    return batch;
  }

 private:
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::optional<std::string> end_;
  bool paused_ = false;
  bool posted_ = false;
};

// Cuts the decrypted stream into packets for the backlog. The drain it posts holds the link
// weakly, since the owner may drop the link before it runs.
class Link::BacklogReader final : public TlsConnection::Reader {
 public:
  BacklogReader(MainLoop& loop, std::weak_ptr<Link> link)
      : loop_(loop), link_(std::move(link)), reader_(pool_) {}

  std::span<std::uint8_t> space() override { return reader_.space(); }

  bool received(std::size_t count) override {
    // Packets completed ahead of a bad header are in cut_ too, and go to the backlog together with
    // the error.
    auto framed = reader_.received(count, cut_);
    std::optional<std::string> end;
    if (!framed) end = framed.error().message;
    return add(std::move(end));
  }

  void ended(std::string reason) override { add(std::move(reason)); }

  Backlog::Batch take() { return backlog_.take(); }
  void giveBack(Bytes payload) { pool_.giveBack(std::move(payload)); }

 private:
  bool add(std::optional<std::string> end) {
    bool post = false;
    bool more = backlog_.add(cut_, loop_.uptime(), std::move(end), post);
    cut_.clear();
    if (post) {
      loop_.post([link = link_] {
        if (auto self = link.lock()) self->drain();
      });
    }
    return more;
  }

  MainLoop& loop_;
  std::weak_ptr<Link> link_;
  Backlog backlog_;
  // Declared before reader_, which refers to it, so that it is destroyed after it.
  PayloadPool pool_;
  PacketReader reader_;
  std::vector<Packet> cut_;
};

std::shared_ptr<Link> Link::connect(MainLoop& loop, TransportContext& transport,
                                    std::string address, std::uint16_t port,
                                    std::span<const std::uint8_t> key) {
  return std::make_shared<Link>(loop,
                                TlsConnection::client(transport, std::move(address), port, key));
}

// Silence is counted from construction, so once started, a connection attempt that stalls is
// closed by tick as well.
Link::Link(MainLoop& loop, std::shared_ptr<TlsConnection> socket)
    : loop_(loop), socket_(std::move(socket)), lastReceived_(loop.uptime()) {}

Link::~Link() {
  timer_.invalidate();
  watch_.invalidate();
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
  // onReady may close the link, hence the second look at ready_ before a reader is made.
  if (!ready_) return;
  reader_ = std::make_unique<BacklogReader>(loop_, weak_from_this());
  // Bytes that came with the handshake's last flight may already wait in the BIO.
  read();
}

// Runs whenever the socket is readable; what a turn cut waits for the drain it posted.
void Link::read() {
  if (!ready_ || readStopped_ || turnPosted_) return;
  auto turn = socket_->readTurn(*reader_);
  if (turn == TlsConnection::ReadTurn::paused || turn == TlsConnection::ReadTurn::ended) {
    // Both outcomes wait for the drain: after a pause it calls read again, which sets a new watch,
    // and after an end it closes the link.
    readStopped_ = true;
    watch_.invalidate();
    watching_ = false;
    return;
  }
  if (turn == TlsConnection::ReadTurn::more) {
    // Posting the next turn, instead of looping here, lets the drain queued by this one run first.
    turnPosted_ = true;
    loop_.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->turnPosted_ = false;
        self->read();
      }
    });
  }
  if (watching_) return;
  watching_ = true;
  watch_ = loop_.watchReadable(socket_->descriptor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->read();
  });
}

void Link::drain() {
  auto batch = reader_->take();
  for (auto& entry : batch.packets) {
    if (!ready_) return;
    handlePacket(entry.packet, entry.receivedAt);
    reader_->giveBack(std::move(entry.packet.data));
  }
  if (!ready_) return;
  if (batch.end) {
    close(*batch.end);
  } else if (batch.paused) {
    readStopped_ = false;
    read();
  }
}

void Link::handlePacket(const Packet& packet, double receivedAt) {
  if (!ready_) return;
  // Any packet counts as a sign of life, dated when it was read, so time spent in the backlog
  // isn't added to the round trip.
  lastReceived_ = receivedAt;
  switch (packet.kind) {
    case Kind::pong:
      if (pingSent_) {
        double roundTrip = receivedAt - *pingSent_;
        pingSent_.reset();
        // A ping sent at 12.0 and a pong read at 12.035 give 0.035 seconds. A stray pong read at
        // 11.9 but handled after that ping would give -0.1, so it is raised to 0.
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
}

void Link::send(Kind kind, Bytes data, std::function<void()> completion) {
  // Refused sends run their completion at once on the calling thread; accepted ones run it on the
  // main loop.
  if (!ready_ || !isValidLength(data.size(), kind)) {
    if (completion) completion();
    return;
  }
  socket_->send(kind, std::move(data),
                [weak = weak_from_this(), completion = std::move(completion),
                 &loop = loop_](std::optional<std::string> error) mutable {
                  // Most sends want nothing back; they spare the main loop a task (and a
                  // wake, when sent from another thread).
                  if (!error && !completion) return;
                  loop.post([weak, error = std::move(error), completion = std::move(completion)] {
                    auto self = weak.lock();
                    if (!self) return;
                    // Closing first means the completion already finds ready() false.
                    if (error) self->close(*error);
                    if (completion) completion();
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
  // Set before anything else, so a call to close from the owner's handler returns at once.
  closed_ = true;
  ready_ = false;
  timer_.invalidate();
  watch_.invalidate();
  socket_->cancel();
  // Copied out first: the owner's handler may drop its last reference to this link.
  auto handler = onClose;
  handler(reason);
}

void Link::tick() {
  double now = loop_.uptime();
  // With ticks 2 seconds apart, silence ends the link between 10 and roughly 12 seconds after
  // lastReceived_.
  if (now - lastReceived_ > silenceLimit) {
    close(stoppedResponding);
    return;
  }
  // One ping is out at a time, so a round trip is measured from the ping still unanswered.
  if (ready_ && !pingSent_) {
    pingSent_ = now;
    send(Kind::ping, {});
  }
}

}  // namespace pavo
