#include "transport/tail_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/sandbox_net.h"
#include "support/skip_or_fail.h"
#include "transport/link_fixture.h"
#include "transport/tailnet.h"

namespace pavo {
namespace {

using testing::closedByPeer;
using testing::hostAddress;
using testing::keyOf;
using testing::LinkEvents;
using testing::tcpFrom;

// Counts "." and ".." as well, so the result suits comparisons rather than exact totals. A
// directory that cannot be opened gives 0.
std::size_t entries(const char* directory) {
  std::size_t count = 0;
  if (DIR* dir = opendir(directory)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Includes the descriptor that reading the directory itself opens. Each call has that same extra
// one, so two results can be compared.
std::size_t openDescriptors() {
  return entries("/proc/self/fd");
}
// Threads named "Pavo.relay"; the others (the transport's, asio's resolver) outlive listeners.
std::size_t relayThreads() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      // A thread may end between the listing and this open. The read then fails and the entry is
      // skipped.
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "Pavo.relay") ++count;
    }
    closedir(dir);
  }
  return count;
}

// The loopback ports this process listens on, from the socket inodes among its descriptors.
std::set<std::uint16_t> ownLoopbackListeners() {
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      // readlink does not terminate its result; the zero fill and the byte held back in the call
      // below do.
      char target[64] = {};
      std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(path.c_str(), target, sizeof target - 1) > 0) {
        std::string text(target);
        // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 5 are taken
        // from position 8, giving "12345".
        if (text.starts_with("socket:[")) inodes.insert(text.substr(8, text.size() - 9));
      }
    }
    closedir(dir);
  }
  std::set<std::uint16_t> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the line of column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode)) {
      // The port is hexadecimal and follows the nine characters of address and colon:
      // "0100007F:1F90" gives 8080.
      ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
  }
  return ports;
}

// Adds a listener on a reserved tailnet port to the link fixture, together with the server links
// it produces. The inherited loop and transport outlive all members here.
class TailListenerTest : public testing::LinkTest {
 protected:
  void SetUp() override {
    if (!Tailnet::isLocalTailnetAddress(hostAddress)) {
      PAVO_SKIP_OR_FAIL("no tailscale interface with " << hostAddress
                                                       << "; use scripts/sandbox/run.sh");
    }
    port_ = testing::reservedTailnetPort();
    // Taken after the fixture's own acceptor is open and before any listener exists, so a clean
    // shutdown must lead back to exactly this number.
    baselineFds_ = openDescriptors();
  }

  // Also runs after a failed assertion. Links go first, then the listener, while servers_, which
  // their handlers write to, still exists.
  void TearDown() override {
    links_.clear();
    listener_.reset();
  }

  // Admits every peer with `key`; each accepted connection becomes a started server link.
  void listen(const Bytes& key) {
    // The route callback gets the peer's address without a port and records it, so routed_ shows
    // which connections got as far as routing.
    auto made = TailListener::create(loop, transport, hostAddress, port_, [this, key](auto& peer) {
      routed_.push_back(peer);
      return std::optional<TailListener::Admission>(
          TailListener::Admission{key, [this](std::shared_ptr<TlsConnection> connection) {
                                    auto link = std::make_shared<Link>(loop, connection);
                                    // The entry must exist before observe takes a reference to it.
                                    // servers_ and links_ grow together, in order of acceptance.
                                    servers_.emplace_back();
                                    testing::observe(*link, servers_.back());
                                    link->start();
                                    links_.push_back(link);
                                  }});
    });
    ASSERT_TRUE(made.has_value()) << made.error().message;
    listener_ = *made;
  }

  // The source address is chosen by the caller, so one process can play several tailnet peers.
  std::shared_ptr<Link> viewer(const std::string& source, const Bytes& key, LinkEvents& events) {
    auto link = std::make_shared<Link>(
        loop, TlsConnection::client(transport, hostAddress, port_, key, source));
    testing::observe(*link, events);
    link->start();
    return link;
  }

  // Descriptors and threads back where they were before the listener existed.
  bool backToBaseline() {
    // Relays wind down on their own threads, so the counts are polled. Callers must have dropped
    // their links by now, since open sockets count too.
    bool back = settle([&] { return openDescriptors() == baselineFds_ && relayThreads() == 0; });
    if (!back) {
      ADD_FAILURE() << openDescriptors() << " descriptors (" << baselineFds_ << " before), "
                    << relayThreads() << " relay threads";
    }
    return back;
  }

  std::uint16_t port_ = 0;
  std::size_t baselineFds_ = 0;
  std::shared_ptr<TailListener> listener_;
  std::vector<std::string> routed_;
  // A deque, because each link's handlers keep a reference to their entry and adding at the end of
  // a deque leaves those valid. A vector could move the entries when it grows.
  std::deque<LinkEvents> servers_;
  std::vector<std::shared_ptr<Link>> links_;
};

TEST_F(TailListenerTest, RelaysAFullRoundTrip) {
  listen(keyOf(1));
  LinkEvents client;
  auto link = viewer("100.101.102.104", keyOf(1), client);
  ASSERT_TRUE(settle([&] { return client.ready && !servers_.empty() && servers_[0].ready; }));
  EXPECT_EQ(routed_, std::vector<std::string>{"100.101.102.104"});

  link->send(Kind::control, Bytes{'{', '}'});
  ASSERT_TRUE(settle([&] { return !servers_[0].packets.empty(); }));
  EXPECT_EQ(servers_[0].packets[0].data, (Bytes{'{', '}'}));
  loop.advance(Link::keepAliveInterval + 0.1);
  ASSERT_TRUE(settle([&] { return !client.roundTrips.empty(); }));

  link->close();
  ASSERT_TRUE(settle([&] { return !servers_[0].closes.empty(); }));
  links_.clear();
  listener_->stop();
  link.reset();
  EXPECT_TRUE(backToBaseline());
}

TEST_F(TailListenerTest, RefusesSourcesOutsideTheTailnetWithoutRouting) {
  listen(keyOf(1));
  int fd = tcpFrom("100.128.0.1", port_);
  ASSERT_GE(fd, 0);
  bool closed = false;
  settle([&] { return closed = closedByPeer(fd, 0.01); });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(routed_.empty());
  close(fd);
}

TEST_F(TailListenerTest, RouteRefusalAndShortKeysCloseTheConnection) {
  // No key at all, then one byte less and one byte more than the 32 that testKey makes. The
  // listener of each pass is destroyed at its end, which frees the port for the next.
  for (Bytes key : {Bytes{}, Bytes(31, 7), Bytes(33, 7)}) {
    auto made = TailListener::create(loop, transport, hostAddress, port_, [&](auto&) {
      return std::optional<TailListener::Admission>(TailListener::Admission{key, [](auto) {}});
    });
    ASSERT_TRUE(made.has_value());
    int fd = tcpFrom("100.101.102.105", port_);
    bool closed = false;
    settle([&] { return closed = closedByPeer(fd, 0.01); });
    EXPECT_TRUE(closed) << key.size();
    close(fd);
  }
  // Here the route returns nothing, so the refusal does not depend on a key.
  auto refusing =
      TailListener::create(loop, transport, hostAddress, port_, [](auto&) { return std::nullopt; });
  int fd = tcpFrom("100.101.102.105", port_);
  bool closed = false;
  settle([&] { return closed = closedByPeer(fd, 0.01); });
  EXPECT_TRUE(closed);
  close(fd);
}

TEST_F(TailListenerTest, SeventhConnectionWaitsForAFreeRelay) {
  listen(keyOf(2));
  std::deque<LinkEvents> clients(6);
  std::vector<std::shared_ptr<Link>> viewers;
  const char* sources[] = {"100.101.102.104", "100.101.102.105", "100.101.102.106"};
  for (std::size_t i = 0; i < clients.size(); ++i) {
    viewers.push_back(viewer(sources[i % 3], keyOf(2), clients[i]));
  }
  ASSERT_TRUE(settle([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& e) { return e.ready; });
  }));

  LinkEvents seventh;
  auto refused = viewer("100.101.102.107", keyOf(2), seventh);
  ASSERT_TRUE(settle([&] { return !seventh.closes.empty(); }));
  EXPECT_FALSE(seventh.ready);
  EXPECT_EQ(routed_.size(), 6u);

  viewers[0]->close();
  ASSERT_TRUE(settle([&] {
    return std::any_of(servers_.begin(), servers_.end(),
                       [](auto& events) { return !events.closes.empty(); });
  }));
  // The relay ends once both directions have seen the close; then a slot is free.
  LinkEvents again;
  std::shared_ptr<Link> retried;
  ASSERT_TRUE(settle([&] {
    if (!again.closes.empty() || !retried) {
      again = {};
      retried = viewer("100.101.102.107", keyOf(2), again);
    }
    return again.ready;
  }));
}

TEST_F(TailListenerTest, OneAddressHoldsAtMostItsShareOfTheRelays) {
  listen(keyOf(2));
  std::deque<LinkEvents> clients(TailListener::relayShare + 1);
  std::vector<std::shared_ptr<Link>> viewers;
  for (auto& events : clients) viewers.push_back(viewer("100.101.102.106", keyOf(2), events));
  ASSERT_TRUE(settle([&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](auto& e) { return e.ready || !e.closes.empty(); });
  }));
  EXPECT_EQ(std::count_if(clients.begin(), clients.end(), [](auto& e) { return e.ready; }),
            static_cast<std::ptrdiff_t>(TailListener::relayShare));

  LinkEvents other;
  auto admitted = viewer("100.101.102.104", keyOf(2), other);
  EXPECT_TRUE(settle([&] { return other.ready; }));
}

TEST_F(TailListenerTest, WrongKeyFailsTheHandshakeAndEndsTheRelay) {
  listen(keyOf(3));
  LinkEvents client;
  auto link = viewer("100.101.102.104", keyOf(4), client);
  ASSERT_TRUE(settle(
      [&] { return !client.closes.empty() && !servers_.empty() && !servers_[0].closes.empty(); }));
  EXPECT_FALSE(client.ready);
  EXPECT_FALSE(servers_[0].ready);
  links_.clear();
  link.reset();
  // The listener still runs; only the relay is gone.
  EXPECT_TRUE(settle([&] { return relayThreads() == 0; }));
}

TEST_F(TailListenerTest, LetsOnlyTheRelayIntoTheLoopbackListener) {
  int intruder = -1;
  auto made = TailListener::create(loop, transport, hostAddress, port_, [&](auto&) {
    // Runs before the per-connection listener exists; the intruder knocks right after.
    loop.post([&] {
      for (auto port : ownLoopbackListeners()) {
        if (port == this->port()) continue;  // the fixture's own acceptor
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
          intruder = fd;
        else
          close(fd);
      }
    });
    return std::optional<TailListener::Admission>(
        TailListener::Admission{keyOf(5), [this](std::shared_ptr<TlsConnection> connection) {
                                  auto link = std::make_shared<Link>(loop, connection);
                                  servers_.emplace_back();
                                  testing::observe(*link, servers_.back());
                                  link->start();
                                  links_.push_back(link);
                                }});
  });
  ASSERT_TRUE(made.has_value());
  listener_ = *made;
  LinkEvents client;
  auto link = viewer("100.101.102.105", keyOf(5), client);
  ASSERT_TRUE(settle([&] { return client.ready && intruder >= 0; }));
  bool closed = false;
  settle([&] { return closed = closedByPeer(intruder, 0.01); });
  EXPECT_TRUE(closed);
  EXPECT_EQ(servers_.size(), 1u);
  close(intruder);
}

TEST_F(TailListenerTest, StopEndsRunningRelaysAndLeavesNothingBehind) {
  listen(keyOf(6));
  std::deque<LinkEvents> clients(3);
  std::vector<std::shared_ptr<Link>> viewers;
  for (auto& events : clients) viewers.push_back(viewer("100.101.102.104", keyOf(6), events));
  ASSERT_TRUE(settle([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& e) { return e.ready; });
  }));
  EXPECT_EQ(relayThreads(), 6u);

  listener_->stop();
  ASSERT_TRUE(settle([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& e) { return !e.closes.empty(); });
  }));
  viewers.clear();
  links_.clear();
  listener_.reset();
  EXPECT_TRUE(backToBaseline());
}

TEST_F(TailListenerTest, KeepsServingAfterAFloodOfConnections) {
  listen(keyOf(8));
  const std::size_t listening = openDescriptors();
  // Each attempt is a non-blocking connect from one of the viewers' addresses, abandoned after
  // at most 20 ms, so the flood never waits on a full backlog.
  std::atomic<int> attempts = 0;
  std::thread flood([&] {
    const char* sources[] = {"100.101.102.104", "100.101.102.105", "100.101.102.106",
                             "100.101.102.107"};
    // Generous: under ThreadSanitizer with parallel tests, 500 attempts take seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int i = 0; i < 500 && std::chrono::steady_clock::now() < until; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, sources[i % 4], &from.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port_);
      inet_pton(AF_INET, hostAddress.c_str(), &to.sin_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd probe{fd, POLLOUT, 0};
      poll(&probe, 1, 20);
      if (i % 3 == 0) send(fd, "junk", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      ++attempts;
    }
  });
  settle([&] { return attempts == 500; }, 10.0);
  flood.join();
  EXPECT_EQ(attempts, 500);
  EXPECT_GT(routed_.size(), 0u);
  // Every abandoned connection is let go; on a loaded machine that can take a while.
  EXPECT_TRUE(settle([&] { return openDescriptors() == listening; }, 30.0)) << openDescriptors();

  LinkEvents client;
  auto link = viewer("100.101.102.104", keyOf(8), client);
  ASSERT_TRUE(settle([&] { return client.ready; }));
  link->send(Kind::control, Bytes{'{', '}'});
  ASSERT_TRUE(settle([&] {
    return std::any_of(servers_.begin(), servers_.end(),
                       [](auto& events) { return !events.packets.empty(); });
  }));
  link->close();
  link.reset();
  ASSERT_TRUE(settle([&] {
    return std::all_of(servers_.begin(), servers_.end(),
                       [](auto& events) { return !events.closes.empty(); });
  }));
  links_.clear();
  listener_.reset();
  EXPECT_TRUE(backToBaseline());
}

// Uses no fixture, so the address checks run on machines without a tailnet interface too. The rest
// needs the sandbox.
TEST(TailListenerSetup, NeedsALocalTailnetAddressAndAFreePort) {
  testing::VirtualMainLoop loop;
  TransportContext transport;
  auto route = [](auto&) { return std::optional<TailListener::Admission>(); };
  // In turn: a private address outside the tailnet range, one inside it that this machine does not
  // hold, one just above the range, and a name instead of an address.
  for (std::string address : {"192.168.1.5", "100.101.102.99", "100.128.0.1", "localhost"}) {
    auto made = TailListener::create(loop, transport, address, servicePort, route);
    ASSERT_FALSE(made.has_value()) << address;
    EXPECT_EQ(made.error().message, "Tailscale isn’t connected.");
  }
  if (!Tailnet::isLocalTailnetAddress(hostAddress)) PAVO_SKIP_OR_FAIL("needs the sandbox");
  auto port = testing::reservedTailnetPort();
  auto first = TailListener::create(loop, transport, hostAddress, port, route);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The first listener is still alive and holds the port, so the second must fail with the
  // system's own error text.
  auto second = TailListener::create(loop, transport, hostAddress, port, route);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "Address already in use");
}

}  // namespace
}  // namespace pavo
