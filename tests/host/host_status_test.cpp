/*
 * Drives the host through fakes and checks what it says about its own state: the self-test's
 * notice and the lines printed after start(true). A fake self-test does not finish by itself;
 * startTest() adds it to selfTests.made, and the test ends it by calling its completion. Waiting
 * periods are stepped through with loop.advance() instead of real time.
 */
#include <gtest/gtest.h>

#include "host/host_fixture.h"
#include "host/host_model.h"

namespace pavo {
namespace {

using testing::hostAddress;
using testing::keyOf;
using testing::phoneAddress;

class HostStatusTest : public testing::HostTest {
 protected:
  std::vector<std::string> results;
  // The callback writes to the fixture's results through this, so the answers of several
  // startTest() calls end up in one list, in the order they arrive.
  std::function<void(const std::string&)> collect() {
    return [this](const std::string& text) { results.push_back(text); };
  }
};

TEST_F(HostStatusTest, SelfTestRunsOnlyWhenIdle) {
  start();
  host->startTest(collect());
  ASSERT_EQ(selfTests.made.size(), 1u);
  EXPECT_TRUE(selfTests.made[0]->started);
  EXPECT_EQ(selfTests.made[0]->pair.address, hostAddress);
  EXPECT_EQ(selfTests.made[0]->pair.name, "Studio");
  EXPECT_EQ(host->notice(), "Testing this computer…");
  EXPECT_TRUE(host->testing());

  host->startTest(collect());
  EXPECT_EQ(results, std::vector<std::string>{"Host unavailable or busy."});
  host->startTest();  // the button: no completion, nothing shown
  EXPECT_EQ(selfTests.made.size(), 1u);
  EXPECT_EQ(host->notice(), "Testing this computer…");

  selfTests.made[0]->completion("Test passed");
  EXPECT_EQ(host->notice(), "Test passed");
  EXPECT_FALSE(host->testing());
  EXPECT_EQ(results.back(), "Test passed");
}

TEST_F(HostStatusTest, SelfTestRefusedWithACodeOnScreen) {
  start();
  host->showCode();
  host->startTest(collect());
  EXPECT_EQ(results, std::vector<std::string>{"Host unavailable or busy."});
  EXPECT_TRUE(selfTests.made.empty());
}

TEST_F(HostStatusTest, SelfTestKeyWorksOnlyFromTheOwnAddressWhileTesting) {
  start();
  host->startTest();
  // The self-test comes in like a viewer, from the host's own address and with the key it was
  // handed. Its session must leave the testing notice in place.
  auto& own = connect(hostAddress, selfTests.made[0]->pair.key);
  EXPECT_TRUE(own.ready);
  own.send(Control{Control::Open{}});
  ASSERT_TRUE(settle([&] { return host->connected(); }));
  EXPECT_EQ(host->notice(), "Testing this computer…");
}

TEST_F(HostStatusTest, CheckLinesFollowTheHostsState) {
  struct Case {
    std::string label;
    std::function<void()> prepare;
    double wait;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"paused",
       [this] { ASSERT_TRUE(defaults.setHosting(false)); },
       0,
       {"Pavo check: Hosting paused."}},
      {"storage",
       [this] { vault.failRead = true; },
       0,
       {"Pavo check: Pairing storage unavailable."}},
      {"no tailscale",
       [this] {
         tailnet.address.reset();
         tailnet.local.clear();
       },
       12.1,
       {"Pavo check: Waiting for Tailscale."}},
  };
  for (const auto& c : cases) {
    printed.clear();
    c.prepare();
    start(true);
    loop.advance(c.wait);
    EXPECT_EQ(printed, c.expected) << c.label;
    // The host goes first, then the fakes return to a working setup, so that no case inherits the
    // fault of the one before.
    host.reset();
    ASSERT_TRUE(defaults.setHosting(true));
    vault.failRead = false;
    tailnet.address = hostAddress;
    tailnet.local = {hostAddress};
  }
}

TEST_F(HostStatusTest, WaitingForTailscaleTakesTwelveSeconds) {
  tailnet.address.reset();
  tailnet.local.clear();
  start(true);
  // Nothing may be printed at 11.9 s; 0.3 s more makes 12.2 s, just past the limit.
  loop.advance(11.9);
  EXPECT_TRUE(printed.empty());
  loop.advance(0.3);
  EXPECT_EQ(printed, std::vector<std::string>{"Pavo check: Waiting for Tailscale."});
}

TEST_F(HostStatusTest, ListeningCheckCountsDevicesAndRunsTheTest) {
  pair(phoneAddress, keyOf(1));
  start(true);
  loop.runPending();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "Pavo check: Paired devices: 1, earlier pairings: false");
  ASSERT_EQ(selfTests.made.size(), 1u);
  selfTests.made[0]->completion("Test passed · 60 fps");
  EXPECT_EQ(printed.back(), "Pavo check: Test passed · 60 fps");
}

}  // namespace
}  // namespace pavo
