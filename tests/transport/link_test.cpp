#include <cmath>
#include <thread>

#include "link_fixture.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"

namespace pavo::testing {
namespace {

// The error text that follows differs by cause, so most checks compare just this beginning.
const std::string failedPrefix = "Connection failed. Check Tailscale and pairing. ";

// Frames the text as it stands, without going through the Control type.
Bytes controlBytes(const std::string& json) {
  return encodePacket(Kind::control, Bytes(json.begin(), json.end()));
}

TEST_F(LinkTest, ExchangesPacketsBothWaysIncludingAFullSizeVideoPayload) {
  LinkEvents clientEvents, serverEvents;
  auto [clientLink, serverLink] = connectedPair(keyOf(1), clientEvents, serverEvents);
  ASSERT_TRUE(clientLink && serverLink);

  bool sent = false;
  clientLink->send(Control{Control::Browse{}}, [&] { sent = true; });
  Bytes video(videoLimit);
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 31);
  serverLink->send(Kind::video, video);
  ASSERT_TRUE(settle(
      [&] { return sent && !serverEvents.packets.empty() && !clientEvents.packets.empty(); }));

  EXPECT_EQ(serverEvents.packets[0].kind, Kind::control);
  auto decoded = decodeControl(serverEvents.packets[0].data);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->is<Control::Browse>());
  EXPECT_EQ(clientEvents.packets[0], (Packet{Kind::video, video}));
  EXPECT_TRUE(clientEvents.closes.empty());
  EXPECT_TRUE(serverEvents.closes.empty());
}

TEST_F(LinkTest, KeepAliveMeasuresRoundTripsAndKeepsAnAnsweringPeerOpen) {
  LinkEvents clientEvents, serverEvents;
  auto [clientLink, serverLink] = connectedPair(keyOf(2), clientEvents, serverEvents);
  ASSERT_TRUE(clientLink && serverLink);

  for (int second = 0; second < 60; second += 2) {
    loop.advance(2.0);
    ASSERT_TRUE(settle([&] {
      return clientEvents.roundTrips.size() == static_cast<std::size_t>(second / 2 + 1) &&
             serverEvents.roundTrips.size() == clientEvents.roundTrips.size();
    })) << "at "
        << second;
  }
  EXPECT_TRUE(clientEvents.closes.empty());
  EXPECT_TRUE(serverEvents.closes.empty());
  EXPECT_TRUE(clientEvents.packets.empty()) << "pings and pongs never reach onPacket";
  for (double trip : clientEvents.roundTrips) EXPECT_GE(trip, 0.0);
}

TEST_F(LinkTest, SilentPeerIsClosedBetweenTenAndTwelveSeconds) {
  LinkEvents events;
  auto key = keyOf(3);
  RawTlsPeer peer(TlsRole::client, key);
  auto link = readyServerFor(peer, key, events);
  ASSERT_TRUE(link);

  loop.advance(10.0);
  settle([] { return false; }, 0.05);
  EXPECT_TRUE(events.closes.empty()) << "10 s of silence is still within the limit";
  loop.advance(2.0);
  ASSERT_EQ(events.closes,
            std::vector<std::string>{"The Mac stopped responding. Check Tailscale and try again."});
  EXPECT_FALSE(link->ready());
}

TEST_F(LinkTest, AnswersPingsAndIgnoresAPongWithoutAPing) {
  LinkEvents events;
  auto key = keyOf(4);
  RawTlsPeer peer(TlsRole::client, key);
  auto link = readyServerFor(peer, key, events);
  ASSERT_TRUE(link);

  peer.write(encodePacket(Kind::pong, {}));
  peer.write(encodePacket(Kind::ping, {}));
  EXPECT_EQ(readFrom(peer, headerLength), encodePacket(Kind::pong, {}));
  peer.write(controlBytes(R"({"disconnect":{}})"));
  ASSERT_TRUE(settle([&] { return !events.packets.empty(); }));
  EXPECT_TRUE(events.roundTrips.empty());
  EXPECT_EQ(events.packets.size(), 1u);
}

// Bytes a peer sends after a good handshake, whether it then drops the connection, and the one
// reason the link must report.
struct BadStream {
  std::string name;
  Bytes bytes;
  bool closeAfter;
  std::string reason;
};

TEST_F(LinkTest, BadHeadersAndEndedStreamsCloseWithTheirReasons) {
  const std::vector<BadStream> cases{
      {"kind 0", {0, 0, 0, 0, 1}, false, "Invalid packet type."},
      {"kind 8", {8, 0, 0, 0, 0}, false, "Invalid packet type."},
      {"control of 16385", {1, 0, 0, 0x40, 0x01}, false, "Invalid packet length."},
      {"empty control", {1, 0, 0, 0, 0}, false, "Invalid packet length."},
      {"ping with payload", {5, 0, 0, 0, 1}, false, "Invalid packet length."},
      {"odd audio", {4, 0, 0, 0, 3}, false, "Invalid packet length."},
      {"stream ends", {}, true, "Connection ended."},
      {"short header", {1, 0}, true, "Connection ended."},
      {"short payload", {1, 0, 0, 0, 9, '{'}, true, "Connection ended."},
  };
  auto key = keyOf(5);
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    LinkEvents events;
    RawTlsPeer peer(TlsRole::client, key);
    auto link = readyServerFor(peer, key, events);
    ASSERT_TRUE(link);
    if (!item.bytes.empty()) peer.write(item.bytes);
    if (item.closeAfter) peer.closeTcp();
    ASSERT_TRUE(settle([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes, std::vector<std::string>{item.reason});
    EXPECT_TRUE(events.packets.empty());
  }
}

TEST_F(LinkTest, CloseReportsTheFirstReasonOnceAndStopsDelivery) {
  LinkEvents clientEvents, serverEvents;
  auto [clientLink, serverLink] = connectedPair(keyOf(6), clientEvents, serverEvents);
  ASSERT_TRUE(clientLink && serverLink);

  serverLink->close("First.");
  serverLink->close("Second.");
  EXPECT_EQ(serverEvents.closes, std::vector<std::string>{"First."});
  clientLink->send(Control{Control::Disconnect{}});
  ASSERT_TRUE(settle([&] { return !clientEvents.closes.empty(); }));
  EXPECT_EQ(clientEvents.closes, std::vector<std::string>{"Connection ended."});
  EXPECT_TRUE(serverEvents.packets.empty());

  bool completed = false;
  serverLink->send(Kind::ping, {}, [&] { completed = true; });
  EXPECT_TRUE(completed) << "a send on a closed link completes at once";
}

TEST_F(LinkTest, ALastMessageSentJustBeforeCloseStillArrives) {
  LinkEvents clientEvents, serverEvents;
  auto [clientLink, serverLink] = connectedPair(keyOf(7), clientEvents, serverEvents);
  ASSERT_TRUE(clientLink && serverLink);

  serverLink->send(Control{Control::End{"Bye."}});
  serverLink->close();
  ASSERT_TRUE(settle([&] { return !clientEvents.closes.empty(); }));
  ASSERT_EQ(clientEvents.packets.size(), 1u);
  EXPECT_EQ(*decodeControl(clientEvents.packets[0].data), Control{Control::End{"Bye."}});
  EXPECT_EQ(serverEvents.closes, std::vector<std::string>{"Disconnected."});
}

TEST_F(LinkTest, InvalidSendsCompleteAtOnceAndPutNothingOnTheWire) {
  LinkEvents events;
  auto key = keyOf(8);
  RawTlsPeer peer(TlsRole::client, key);
  auto link = serverFor(peer, key, events);

  bool beforeReady = false;
  link->send(Kind::control, Bytes{'{', '}'}, [&] { beforeReady = true; });
  EXPECT_TRUE(beforeReady);
  ASSERT_FALSE(peer.handshake());
  ASSERT_TRUE(settle([&] { return events.ready; }));

  bool empty = false, oversized = false, unencodable = false;
  link->send(Kind::control, {}, [&] { empty = true; });
  link->send(Kind::audio, Bytes(3), [&] { oversized = true; });
  link->send(Control{Control::Cursor{std::nan(""), 0}}, [&] { unencodable = true; });
  EXPECT_TRUE(empty);
  EXPECT_TRUE(oversized);
  EXPECT_FALSE(unencodable) << "a message that cannot be encoded never completes";
  link->send(Kind::videoAck, {});
  EXPECT_EQ(readFrom(peer, headerLength), encodePacket(Kind::videoAck, {}));
  EXPECT_TRUE(events.closes.empty());
}

TEST_F(LinkTest, DestroyingALinkCallsNoCloseHandler) {
  LinkEvents clientEvents, serverEvents;
  auto [clientLink, serverLink] = connectedPair(keyOf(9), clientEvents, serverEvents);
  ASSERT_TRUE(clientLink && serverLink);
  serverLink.reset();
  ASSERT_TRUE(settle([&] { return !clientEvents.closes.empty(); }));
  EXPECT_TRUE(serverEvents.closes.empty());
}

TEST_F(LinkTest, DifferentKeysNeverReachReady) {
  LinkEvents clientEvents, serverEvents;
  auto clientLink = client(keyOf(10), clientEvents);
  auto serverLink = server(keyOf(11), serverEvents);
  ASSERT_TRUE(settle([&] { return !clientEvents.closes.empty() && !serverEvents.closes.empty(); }));
  EXPECT_FALSE(clientEvents.ready);
  EXPECT_FALSE(serverEvents.ready);
  EXPECT_EQ(clientEvents.closes.at(0).rfind(failedPrefix, 0), 0u) << clientEvents.closes[0];
  EXPECT_EQ(serverEvents.closes.at(0).rfind(failedPrefix, 0), 0u) << serverEvents.closes[0];
  EXPECT_GT(clientEvents.closes[0].size(), failedPrefix.size()) << "carries the error text";
}

TEST_F(LinkTest, RefusedConnectionFailsWithTheTransportText) {
  LinkEvents events;
  auto link = Link::connect(loop, transport, "127.0.0.1", freeLoopbackPort(), keyOf(12));
  observe(*link, events);
  link->start();
  ASSERT_TRUE(settle([&] { return !events.closes.empty(); }));
  EXPECT_EQ(events.closes[0], failedPrefix + "Connection refused");
}

TEST_F(LinkTest, ALinkThatNeverBecomesReadyIsClosedBySilence) {
  LinkEvents events;
  auto key = keyOf(13);
  RawTlsPeer peer(TlsRole::client, key);
  auto link = serverFor(peer, key, events);  // the peer never shakes hands
  loop.advance(12.0);
  EXPECT_EQ(events.closes,
            std::vector<std::string>{"The Mac stopped responding. Check Tailscale and try again."});
}

}  // namespace
}  // namespace pavo::testing
