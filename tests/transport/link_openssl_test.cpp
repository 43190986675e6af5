// The link against an independent TLS stack: the openssl command-line client and server.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "link_fixture.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"

namespace pavo::testing {
namespace {

// Failure reports are compared by their start: rfind(failedPrefix, 0) is 0 only when the text
// begins with this, and the error text after it may vary.
const std::string failedPrefix = "Connection failed. Check Tailscale and pairing. ";
// Printed by s_client once a suite is agreed. It serves both as a sign that the handshake finished
// and as the tail of the longer "New, TLSv1.2, " line checked in the session test.
const std::string negotiated = "Cipher is PSK-AES128-GCM-SHA256";

// openssl takes the pre-shared key as hex digits, so the 32 key bytes become 64 characters. The
// identity has to be the one the link uses, since another identity is refused below.
std::vector<std::string> pskOptions(const Bytes& key) {
  return {"-psk", hex(key), "-psk_identity", "FtqbTsljhww/9"};
}

// The extra options go last on purpose: openssl lets a repeated option replace the earlier one,
// which is how a case below swaps out the identity set by pskOptions. With -ign_eof the client
// keeps the connection open when its standard input ends.
std::vector<std::string> clientCommand(std::uint16_t port, const Bytes& key,
                                       std::vector<std::string> extra) {
  std::vector<std::string> argv{"openssl", "s_client", "-connect",
                                "127.0.0.1:" + std::to_string(port), "-ign_eof"};
  for (auto& option : pskOptions(key)) argv.push_back(option);
  for (auto& option : extra) argv.push_back(option);
  return argv;
}

// Pins both version and suite, so that a handshake that succeeds can have agreed on nothing else.
const std::vector<std::string> standardSuite{"-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"};

std::string asText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Runs without a certificate, so the key is the sole proof of identity, and exits after one
// connection because of -naccept 1. A caller therefore starts a fresh server for each connection
// and waits for "ACCEPT" before connecting.
ChildProcess opensslServer(std::uint16_t port, const Bytes& key) {
  auto argv = std::vector<std::string>{
      "openssl", "s_server", "-nocert", "-accept", std::to_string(port), "-naccept", "1"};
  for (auto& option : pskOptions(key)) argv.push_back(option);
  for (auto& option : standardSuite) argv.push_back(option);
  return ChildProcess(argv);
}

TEST_F(LinkTest, ClientInteroperatesWithOpensslServer) {
  auto key = keyOf(20);
  auto port = freeLoopbackPort();
  ChildProcess openssl = opensslServer(port, key);
  ASSERT_TRUE(openssl.waitForOutput("ACCEPT", 10)) << openssl.output();

  LinkEvents events;
  auto link = Link::connect(loop, transport, "127.0.0.1", port, key);
  observe(*link, events);
  link->start();
  ASSERT_TRUE(settle([&] { return events.ready || !events.closes.empty(); }));
  ASSERT_TRUE(events.ready) << events.closes.at(0);

  link->send(Control{Control::Browse{}});
  EXPECT_TRUE(openssl.waitForOutput(R"({"browse":{}})", 10));
  openssl.write(asText(encodePacket(Kind::ping, {})));
  openssl.write(asText(encodePacket(
      Kind::control, Bytes{'{', '"', 'b', 'r', 'o', 'w', 's', 'e', '"', ':', '{', '}', '}'})));
  ASSERT_TRUE(settle([&] { return !events.packets.empty(); }));
  EXPECT_EQ(*decodeControl(events.packets[0].data), Control{Control::Browse{}});
  EXPECT_TRUE(openssl.waitForOutput(asText(encodePacket(Kind::pong, {})), 10))
      << "the link answered the server's ping";
  EXPECT_TRUE(events.closes.empty());
}

TEST_F(LinkTest, ClientWithAnotherKeyThanOpensslServerNeverBecomesReady) {
  auto port = freeLoopbackPort();
  ChildProcess openssl = opensslServer(port, keyOf(21));
  ASSERT_TRUE(openssl.waitForOutput("ACCEPT", 10));

  LinkEvents events;
  auto link = Link::connect(loop, transport, "127.0.0.1", port, keyOf(22));
  observe(*link, events);
  link->start();
  ASSERT_TRUE(settle([&] { return !events.closes.empty(); }));
  EXPECT_FALSE(events.ready);
  EXPECT_EQ(events.closes[0].rfind(failedPrefix, 0), 0u) << events.closes[0];
}

TEST_F(LinkTest, ServerEndInteroperatesWithOpensslClient) {
  auto key = keyOf(23);
  ChildProcess openssl(clientCommand(port(), key, standardSuite));
  LinkEvents events;
  auto link = server(key, events);
  ASSERT_TRUE(link);
  ASSERT_TRUE(settle([&] { return events.ready || !events.closes.empty(); }));
  ASSERT_TRUE(events.ready) << events.closes.at(0);
  EXPECT_TRUE(openssl.waitForOutput(negotiated, 10)) << openssl.output();

  openssl.write(asText(encodePacket(Kind::videoAck, {})));
  ASSERT_TRUE(settle([&] { return !events.packets.empty(); }));
  EXPECT_EQ(events.packets[0], (Packet{Kind::videoAck, {}}));
  link->send(Control{Control::End{"Bye."}});
  EXPECT_TRUE(openssl.waitForOutput(R"({"end":{"_0":"Bye."}})", 10));
}

// One way for a client to deviate from what the link accepts. The options are appended to the
// standard command line.
struct Refusal {
  std::string name;
  std::vector<std::string> options;
};

TEST_F(LinkTest, ServerEndRefusesOtherVersionsSuitesAndIdentities) {
  auto key = keyOf(24);
  const std::vector<Refusal> refusals{
      {"TLS 1.3 only", {"-tls1_3"}},
      {"TLS 1.1", {"-tls1_1", "-cipher", "PSK-AES128-CBC-SHA@SECLEVEL=0"}},
      {"another suite", {"-tls1_2", "-cipher", "PSK-AES256-GCM-SHA384"}},
      {"another identity",
       {"-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256", "-psk_identity", "someone-else"}},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    ChildProcess openssl(clientCommand(port(), key, refusal.options));
    LinkEvents events;
    auto link = server(key, events);
    if (!link) {
      openssl.wait(2);
      FAIL() << "openssl never connected: " << openssl.output();
    }
    ASSERT_TRUE(settle([&] { return !events.closes.empty(); }));
    EXPECT_FALSE(events.ready);
    EXPECT_EQ(events.closes[0].rfind(failedPrefix, 0), 0u) << events.closes[0];
    EXPECT_NE(openssl.wait(10).value_or(0), 0) << openssl.output();
    EXPECT_NE(openssl.output().find("error:"), std::string::npos) << openssl.output();
  }
}

TEST_F(LinkTest, SavedSessionsAreNeverResumed) {
  // The link's own server never hands out a resumable session, so the session comes from
  // openssl's server, which does, under the same key.
  auto key = keyOf(25);
  auto session = std::filesystem::temp_directory_path() /
                 ("pavo-session-" + std::to_string(getpid()) + ".pem");
  {
    auto otherPort = freeLoopbackPort();
    ChildProcess issuer = opensslServer(otherPort, key);
    ASSERT_TRUE(issuer.waitForOutput("ACCEPT", 10));
    auto options = standardSuite;
    options.insert(options.end(), {"-sess_out", session.string()});
    ChildProcess saver(clientCommand(otherPort, key, options));
    ASSERT_TRUE(saver.waitForOutput("Session-ID: ", 10)) << saver.output();
  }
  ASSERT_TRUE(std::filesystem::exists(session));

  auto offerTo = [&](const Bytes& serverKey, LinkEvents& events) {
    auto options = standardSuite;
    options.insert(options.end(), {"-sess_in", session.string()});
    auto openssl = std::make_unique<ChildProcess>(clientCommand(port(), key, options));
    auto link = server(serverKey, events);
    settle([&] { return events.ready || !events.closes.empty(); });
    if (link) link->close();
    openssl->wait(10);
    return openssl;
  };
  LinkEvents sameKey;
  auto offered = offerTo(key, sameKey);
  EXPECT_TRUE(sameKey.ready);
  EXPECT_NE(offered->output().find("New, TLSv1.2, " + negotiated), std::string::npos)
      << offered->output();
  EXPECT_EQ(offered->output().find("Reused,"), std::string::npos);

  LinkEvents changedKey;
  offerTo(keyOf(26), changedKey);
  EXPECT_FALSE(changedKey.ready) << "the old session must not stand in for the new key";
  ASSERT_FALSE(changedKey.closes.empty());
  EXPECT_EQ(changedKey.closes[0].rfind(failedPrefix, 0), 0u);
  std::filesystem::remove(session);
}

}  // namespace
}  // namespace pavo::testing
