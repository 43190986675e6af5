#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <thread>

#include "host/host_fixture.h"
#include "host/host_model.h"
#include "transport/link_fixture.h"

namespace pavo {
namespace {

using testing::hostAddress;
using testing::keyOf;
using testing::phoneAddress;
using testing::tabletAddress;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Raw TCP connections from one address that never send a byte: each new one is opened after
// `interval`, and the oldest is closed once more than `kept` are open.
class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, int connections, std::chrono::milliseconds interval,
            std::size_t kept)
      : thread_([=, this] {
          std::deque<int> open;
          for (int i = 0; i < connections && !stop_; ++i) {
            int fd = testing::tcpFrom(phoneAddress, port);
            if (fd >= 0) open.push_back(fd);
            while (open.size() > kept) {
              close(open.front());
              open.pop_front();
            }
            ++made_;
            std::this_thread::sleep_for(interval);
          }
          for (int fd : open) close(fd);
          done_ = true;
        }) {}
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
  }

  int made() const { return made_; }
  bool done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Admission under hostile peers, through the real listener and relays. The phone is the
// hostile one: a paired device, so its connections are admitted and hold pending slots.
class HostAdmissionTest : public testing::HostTest {
 protected:
  HostAdmissionTest() : HostTest(testing::Listener::tailnet) {}

  void startWithBothPaired() {
    // The transport's own descriptors (its epoll reactor) come with its first socket.
    asio::ip::tcp::socket warmUp(transport.io());
    warmUp.open(asio::ip::tcp::v4());
    AccessList list;
    ASSERT_TRUE(list.add("Phone", phoneAddress, keyOf(1)).has_value());
    ASSERT_TRUE(list.add("Tablet", tabletAddress, keyOf(2)).has_value());
    vault.item = *encodeAccessList(list);
    start();
  }

  // Seconds from the tablet's connect to its `welcome`; infinite when none came.
  double tabletWelcomedAfter(testing::LinkViewer*& tablet) {
    auto begun = Clock::now();
    tablet = &connect(tabletAddress, keyOf(2));
    if (!tablet->ready) return std::numeric_limits<double>::infinity();
    tablet->send(Control{Control::Open{}});
    auto welcomed = [&] { return !tablet->all<Control::Welcome>().empty(); };
    if (!settle([&] { return welcomed() || tablet->closed(); }, 5.0) || !welcomed()) {
      return std::numeric_limits<double>::infinity();
    }
    return since(begun);
  }

  // Lets the tablet in while the phone floods, then ends everything and checks that no
  // descriptor was left behind.
  void tabletGetsInWhileThePhoneFloods(IdleFlood& flood, int headStart,
                                       std::vector<std::shared_ptr<Link>> phoneLinks = {}) {
    ASSERT_TRUE(settle([&] { return flood.made() >= headStart; }));
    testing::LinkViewer* tablet = nullptr;
    EXPECT_LE(tabletWelcomedAfter(tablet), 1.0);
    EXPECT_TRUE(host->connected());
    ASSERT_TRUE(settle([&] { return flood.done(); }, 60.0));
    for (auto& link : phoneLinks) link->close();
    if (tablet) tablet->link->close();
    EXPECT_TRUE(settle([&] { return !host->connected(); }));
    EXPECT_TRUE(settle([&] { return openDescriptors() == baseline_; }))
        << openDescriptors() << " descriptors, " << baseline_ << " before";
  }

  std::size_t baseline_ = 0;
};

TEST_F(HostAdmissionTest, APeerReopeningIdleConnectionsKeepsNoOneElseOut) {
  startWithBothPaired();
  baseline_ = openDescriptors();
  IdleFlood flood(port, 12, std::chrono::milliseconds(200), 4);
  tabletGetsInWhileThePhoneFloods(flood, 6);
}

TEST_F(HostAdmissionTest, IdleTlsLinksAndAThousandRotatingConnectionsKeepNoOneElseOut) {
  startWithBothPaired();
  baseline_ = openDescriptors();
  std::vector<std::shared_ptr<Link>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect(phoneAddress, keyOf(1)).link);
  IdleFlood flood(port, 1000, std::chrono::milliseconds(1), 2);
  tabletGetsInWhileThePhoneFloods(flood, 100, idle);
}

// The phone's own idle links give way to its newer ones, never to nobody: a pending phone
// keeps its share, and the 8 s limit still ends what stays idle.
TEST_F(HostAdmissionTest, APeerAtItsShareTradesItsOldestLink) {
  startWithBothPaired();
  auto& first = connect(phoneAddress, keyOf(1));
  auto& second = connect(phoneAddress, keyOf(1));
  auto& third = connect(phoneAddress, keyOf(1));
  EXPECT_TRUE(third.ready);
  EXPECT_TRUE(settle([&] { return first.closed(); }));
  EXPECT_FALSE(second.closed());
  loop.advance(HostModel::pendingLimitSeconds + 0.1);
  EXPECT_TRUE(settle([&] { return second.closed() && third.closed(); }));
}

// A viewer flooding `videoAck` inside its session, at the measured 110,000 a second or as fast
// as it can, then going: the session ends within 1 s and the next viewer gets in.
TEST_F(HostAdmissionTest, ASmallPacketFloodEndsWithTheViewer) {
  for (int perTenMS : {1100, 0}) {
    SCOPED_TRACE(perTenMS);
    if (!host) startWithBothPaired();
    std::atomic<bool> closedAt{false};
    Clock::time_point gone;
    auto flooder = std::async(std::launch::async, [&] {
      testing::RawTlsPeer peer(TlsRole::client, keyOf(2));
      auto& socket = peer.socket();
      socket.open(asio::ip::tcp::v4());
      socket.bind({asio::ip::make_address(tabletAddress), 0});
      socket.connect({asio::ip::make_address(hostAddress), port});
      if (peer.handshake()) return;
      auto open = encodeControl(Control{Control::Open{}});
      peer.write(encodePacket(Kind::control, *open));
      Bytes acks;
      int each = perTenMS > 0 ? perTenMS : 13000;
      for (int i = 0; i < each; ++i) {
        auto ack = encodePacket(Kind::videoAck, {});
        acks.insert(acks.end(), ack.begin(), ack.end());
      }
      asio::error_code error;
      auto until = Clock::now() + std::chrono::seconds(2);
      while (!error && Clock::now() < until) {
        asio::write(peer.stream(), asio::buffer(acks), error);
        if (perTenMS > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      gone = Clock::now();
      peer.closeTcp();
      closedAt = true;
    });
    ASSERT_TRUE(settle([&] { return closedAt.load(); }, 20.0));
    flooder.get();
    EXPECT_TRUE(settle([&] { return !host->connected(); }, 5.0));
    EXPECT_LE(since(gone), 1.0);
    auto& next = connect(phoneAddress, keyOf(1));
    ASSERT_TRUE(next.ready);
    next.send(Control{Control::Open{}});
    EXPECT_TRUE(settle([&] { return !next.all<Control::Welcome>().empty(); }, 2.0));
    next.link->close();
    EXPECT_TRUE(settle([&] { return !host->connected(); }));
  }
}

}  // namespace
}  // namespace pavo
