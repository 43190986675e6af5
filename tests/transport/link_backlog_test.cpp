#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "link_fixture.h"
#include "runtime/asio_main_loop.h"

namespace pavo::testing {
namespace {

Bytes packets(Kind kind, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    auto one = encodePacket(kind, {});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// However the peer's writes cut the stream (several packets in one record, a header or a
// payload split across two), every packet arrives whole and in order.
TEST_F(LinkTest, PacketsJoinedOrSplitAcrossRecordsArriveWhole) {
  Bytes stream = encodePacket(Kind::control, Bytes{'{', '}'});
  auto ack = encodePacket(Kind::videoAck, {});
  auto audio = encodePacket(Kind::audio, Bytes(3000, 9));
  stream.insert(stream.end(), ack.begin(), ack.end());
  stream.insert(stream.end(), audio.begin(), audio.end());
  for (std::size_t cut : {stream.size(), std::size_t{3}, std::size_t{9}, std::size_t{1000}}) {
    RawTlsPeer peer(TlsRole::client, keyOf(1));
    LinkEvents events;
    auto link = readyServerFor(peer, keyOf(1), events);
    ASSERT_TRUE(link);
    peer.write(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    if (cut < stream.size()) {
      peer.write(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
    }
    ASSERT_TRUE(settle([&] { return events.packets.size() == 3; })) << cut;
    EXPECT_EQ(events.packets[0], (Packet{Kind::control, Bytes{'{', '}'}})) << cut;
    EXPECT_EQ(events.packets[1], (Packet{Kind::videoAck, {}})) << cut;
    EXPECT_EQ(events.packets[2], (Packet{Kind::audio, Bytes(3000, 9)})) << cut;
    EXPECT_TRUE(events.closes.empty());
  }
}

// A packet that reached the client together with the handshake's last flight is already in the
// connection's buffer when the link becomes ready; no further byte comes to wake the reader.
TEST_F(LinkTest, APacketRightBehindTheHandshakeIsDelivered) {
  RawTlsPeer peer(TlsRole::server, keyOf(2));
  LinkEvents events;
  auto link = client(keyOf(2), events);
  acceptor_.accept(peer.socket());
  // Corked, the server's last flight and the packet behind it leave in one segment.
  int on = 1;
  setsockopt(peer.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  ASSERT_FALSE(peer.handshake());
  peer.write(encodePacket(Kind::audio, Bytes(100, 4)));
  int off = 0;
  setsockopt(peer.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  ASSERT_TRUE(settle([&] { return !events.packets.empty() || !events.closes.empty(); }));
  EXPECT_EQ(events.packets, (std::vector<Packet>{{Kind::audio, Bytes(100, 4)}}));
  EXPECT_TRUE(events.closes.empty());
}

// A peer that gets more than `backlogLimit` packets into one read is closed once what came
// before has been delivered; a smaller burst is just taken.
TEST_F(LinkTest, APeerFarAheadOfTheMainLoopIsClosed) {
  struct Case {
    std::size_t sent;
    std::size_t delivered;
    bool closed;
  };
  for (auto [sent, delivered, closed] :
       {Case{Link::backlogLimit - 24, Link::backlogLimit - 24, false},
        Case{2 * Link::backlogLimit, Link::backlogLimit, true}}) {
    RawTlsPeer peer(TlsRole::client, keyOf(1));
    LinkEvents events;
    auto link = readyServerFor(peer, keyOf(1), events);
    ASSERT_TRUE(link);
    peer.write(packets(Kind::videoAck, sent));
    // The whole burst waits in the socket before the main loop reads, as when it is busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settle([&] { return events.packets.size() >= delivered && events.closes.empty() != closed; },
           2.0);
    loop.runPending();
    EXPECT_EQ(events.packets.size(), delivered) << sent;
    if (closed) {
      EXPECT_EQ(events.closes, std::vector<std::string>{Link::floodReason});
    } else {
      EXPECT_TRUE(events.closes.empty()) << events.closes.front();
    }
  }
}

// Large payloads are not counted against the peer: reading pauses instead, and every one of a
// burst bigger than the byte bound arrives intact and in order, however the records lie in
// the socket when they are read.
TEST_F(LinkTest, ABurstOfLargePayloadsPausesReadingAndLosesNothing) {
  RawTlsPeer peer(TlsRole::client, keyOf(1));
  LinkEvents events;
  auto link = readyServerFor(peer, keyOf(1), events);
  ASSERT_TRUE(link);
  const std::size_t count = 2 * Link::backlogBytes / 16384 + 8;
  auto payload = [](std::size_t index) {
    Bytes bytes(16384 + index % 7);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(index * 131 + i * 7);
    }
    return bytes;
  };
  Bytes stream;
  for (std::size_t i = 0; i < count; ++i) {
    auto one = encodePacket(Kind::video, payload(i));
    stream.insert(stream.end(), one.begin(), one.end());
  }
  auto writer = std::async(std::launch::async, [&] { peer.write(stream); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(settle([&] { return events.packets.size() == count || !events.closes.empty(); }));
  ASSERT_EQ(events.packets.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(events.packets[i], (Packet{Kind::video, payload(i)})) << i;
  }
  EXPECT_TRUE(events.closes.empty());
  writer.get();
}

// Forwards to the test's loop and keeps count of the tasks posted and not yet run.
class CountingLoop final : public MainLoop {
 public:
  explicit CountingLoop(MainLoop& inner) : inner_(inner) {}
  void post(Task task) override {
    std::size_t now = ++waiting_;
    std::size_t seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    inner_.post([this, task = std::move(task)] {
      --waiting_;
      task();
    });
  }
  Timer after(double seconds, Task task) override { return inner_.after(seconds, std::move(task)); }
  Timer every(double seconds, Task task) override { return inner_.every(seconds, std::move(task)); }
  Timer watchReadable(int fd, Task task) override {
    return inner_.watchReadable(fd, std::move(task));
  }
  double uptime() const override { return inner_.uptime(); }
  std::size_t most() const { return most_; }

 private:
  MainLoop& inner_;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> most_{0};
};

// A long read goes on in turns, one posted at a time, however often the socket's watch fires
// meanwhile; otherwise turns would pile up and the drain posted behind them would wait for them
// all, holding back delivery (and everything else posted to the main loop). Asio's loop, as the
// host runs it: it takes in a ready watch between any two posted tasks.
TEST_F(LinkTest, ALongReadKeepsOneTurnPostedAtATime) {
  AsioMainLoop real;
  CountingLoop counting(real);
  RawTlsPeer peer(TlsRole::client, keyOf(4));
  peer.socket().connect(acceptor_.local_endpoint());
  asio::ip::tcp::socket socket(transport.io());
  acceptor_.accept(socket);
  auto link = std::make_shared<Link>(counting,
                                     TlsConnection::server(transport, std::move(socket), keyOf(4)));
  const std::size_t count = 6;
  std::size_t received = 0;
  link->onReady = [&] { real.stop(); };
  link->onPacket = [&](const Packet&) {
    if (++received == count) real.stop();
  };
  link->onClose = [&](const std::string&) { real.stop(); };
  auto limit = real.after(10, [&] { real.stop(); });
  link->start();
  auto handshake = std::async(std::launch::async, [&] { return peer.handshake(); });
  real.run();
  ASSERT_FALSE(handshake.get());
  Bytes stream;
  for (std::size_t i = 0; i < count; ++i) {
    auto one = encodePacket(Kind::video, Bytes(1 << 20, static_cast<std::uint8_t>(i)));
    stream.insert(stream.end(), one.begin(), one.end());
  }
  // The socket fills while the loop stands still, so that every turn finds more to read.
  auto writer = std::async(std::launch::async, [&] { peer.write(stream); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  real.run();
  EXPECT_EQ(received, count);
  // One turn and one drain, and the odd task from the transport thread.
  EXPECT_LE(counting.most(), 3u);
  writer.get();
  // Dropping the link cancels its connection, which reports to this test's loop from the
  // transport thread: wait for that before the loop goes.
  link.reset();
  std::promise<void> reported;
  asio::post(transport.io(), [&] { reported.set_value(); });
  reported.get_future().wait();
}

// Large payload buffers are handed back and read into again; whatever the order of sizes, each
// packet arrives with its own length and bytes, nothing left over from the one before.
TEST_F(LinkTest, LargePayloadsOfChangingSizesArriveIntact) {
  LinkEvents clientEvents;
  LinkEvents serverEvents;
  auto [client, server] = connectedPair(keyOf(3), clientEvents, serverEvents);
  ASSERT_TRUE(client && server);
  const std::vector<std::size_t> sizes{videoLimit, 70000,  3 * 1024 * 1024 + 5, videoLimit, 65536,
                                       20000,      100000, videoLimit - 1};
  auto payload = [](std::size_t index, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(index + i * 13);
    return bytes;
  };
  for (std::size_t i = 0; i < sizes.size(); ++i) server->send(Kind::video, payload(i, sizes[i]));
  ASSERT_TRUE(settle([&] { return clientEvents.packets.size() == sizes.size(); }));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(clientEvents.packets[i], (Packet{Kind::video, payload(i, sizes[i])})) << i;
  }
  EXPECT_TRUE(clientEvents.closes.empty());
}

}  // namespace
}  // namespace pavo::testing
