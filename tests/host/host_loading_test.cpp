#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/host_fixture.h"
#include "host/host_model.h"

namespace pavo {
namespace {

using testing::keyOf;
using testing::phoneAddress;

const std::string unanswered = "Couldn’t read Keychain (-1).";

// The access list read from a vault that is slow, locked or not there yet.
class HostLoadingTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    pair(phoneAddress, keyOf(1));
    stored = *vault.item;
  }
  // Moves virtual time on, a clock step at a time, with posted work run in between.
  void wait(double seconds) {
    loop.advance(seconds);
    loop.runPending();
  }
  void expectUnloaded() {
    EXPECT_FALSE(host->loaded());
    EXPECT_FALSE(host->listening());
  }
  void expectLoaded() {
    EXPECT_TRUE(host->loaded());
    EXPECT_TRUE(host->listening());
    EXPECT_EQ(host->access().devices.size(), 1u);
  }
  Bytes stored;
};

TEST_F(HostLoadingTest, AHeldReadKeepsTheHostRespondingAndALateAnswerStillLoads) {
  struct Case {
    double answerAfter;
    std::optional<std::string> noticeBefore;
  };
  for (const Case& c : {Case{1.0, std::nullopt}, Case{12.0, unanswered}}) {
    vault.holdReads = true;
    start();
    wait(c.answerAfter);
    expectUnloaded();
    EXPECT_EQ(host->notice(), c.noticeBefore) << c.answerAfter;
    EXPECT_EQ(vault.reads, 1) << "a read under way is not started over";
    vault.answerReads();
    loop.runPending();
    expectLoaded();
    EXPECT_EQ(host->notice(), std::nullopt);
    host.reset();
    vault.reads = 0;
  }
}

TEST_F(HostLoadingTest, AFailedReadIsTriedAgainWhenTheServiceComesUp) {
  vault.failRead = true;
  start();
  expectUnloaded();
  EXPECT_EQ(host->notice(), unanswered);
  vault.appear();
  loop.runPending();
  EXPECT_EQ(vault.reads, 2);
  expectUnloaded();
  vault.failRead = false;
  vault.appear();
  loop.runPending();
  expectLoaded();
  EXPECT_EQ(host->notice(), std::nullopt);
}

TEST_F(HostLoadingTest, AFailedReadIsTriedAgainOnTheSlowTimerUntilItSucceeds) {
  vault.failRead = true;
  start();
  wait(HostModel::vaultRetryInterval - 1);
  EXPECT_EQ(vault.reads, 1);
  wait(1);
  EXPECT_EQ(vault.reads, 2);
  vault.failRead = false;
  wait(HostModel::vaultRetryInterval);
  expectLoaded();
  wait(3 * HostModel::vaultRetryInterval);
  EXPECT_EQ(vault.reads, 3) << "no reads once loaded";
}

// The service coming up while a read waits starts no second read beside it; a failure of the
// first then tries again at once.
TEST_F(HostLoadingTest, TheServiceComingUpDuringAReadRetriesOnlyAfterIt) {
  vault.holdReads = true;
  vault.failRead = true;
  start();
  vault.appear();
  loop.runPending();
  EXPECT_EQ(vault.reads, 1);
  vault.answerReads();
  loop.runPending();
  EXPECT_EQ(vault.reads, 2);
  vault.failRead = false;
  vault.answerReads();
  loop.runPending();
  expectLoaded();
}

// A read left waiting (a prompt nobody answers, a service that keeps its name but never
// replies) is given up at its bound, and the slow timer tries again.
TEST_F(HostLoadingTest, AReadUnansweredUntilItsBoundIsGivenUpAndTriedAgainLater) {
  vault.holdReads = true;
  start();
  wait(HostModel::vaultReadBound - 1);
  EXPECT_EQ(vault.cancels, 0);
  wait(1);
  EXPECT_EQ(vault.cancels, 1);
  EXPECT_EQ(vault.heldReads(), 0);
  expectUnloaded();
  EXPECT_EQ(host->notice(), unanswered);
  wait(2 * HostModel::vaultRetryInterval - HostModel::vaultReadBound - 1);
  EXPECT_EQ(vault.reads, 1) << "the give-up starts no read of its own";
  wait(1);
  EXPECT_EQ(vault.reads, 2);
  vault.answerReads();
  loop.runPending();
  expectLoaded();
  EXPECT_EQ(host->notice(), std::nullopt);
}

// Whatever asks for reads (the slow timer, the service coming up, the bound), at most one waits
// at the vault.
TEST_F(HostLoadingTest, NoTwoReadsAreEverUnderWayAtOnce) {
  vault.holdReads = true;
  start();
  for (int second = 1; second <= 300; ++second) {
    if (second % 7 == 0) vault.appear();
    wait(1);
    ASSERT_LE(vault.heldReads(), 1) << second;
  }
  EXPECT_GE(vault.cancels, 4);
  EXPECT_GE(vault.reads, 5);
  expectUnloaded();
}

// Forgetting devices and revoking everything before the list was read would save an empty
// list over the paired devices.
TEST_F(HostLoadingTest, NothingIsSavedBeforeARead) {
  const std::vector<std::pair<std::string, std::function<void(HostModel&)>>> edits = {
      {"revokeAll", [](HostModel& model) { EXPECT_FALSE(model.revokeAll()); }},
      {"forgetPreviousBuild", [](HostModel& model) { EXPECT_FALSE(model.forgetPreviousBuild()); }},
      {"forget", [](HostModel& model) { EXPECT_FALSE(model.forget(Device{})); }},
  };
  for (bool failing : {false, true}) {
    for (const auto& [name, edit] : edits) {
      vault.holdReads = !failing;
      vault.failRead = failing;
      start();
      wait(HostModel::vaultReadLimit);
      edit(*host);
      EXPECT_EQ(vault.saves, 0) << name;
      EXPECT_EQ(vault.item, stored) << name;
      EXPECT_EQ(host->notice(), unanswered) << name;
      host.reset();
    }
  }
}

TEST_F(HostLoadingTest, AnItemThatIsNoAccessListLeavesTheHostUnloaded) {
  vault.item = Bytes(33, '{');
  start();
  expectUnloaded();
  ASSERT_TRUE(host->notice().has_value());
  EXPECT_NE(*host->notice(), unanswered);
  EXPECT_FALSE(host->revokeAll());
  EXPECT_EQ(vault.saves, 0);
}

// The unattended check waits for a slow read as it waits for the listener, with hosting on or
// off.
TEST_F(HostLoadingTest, TheCheckWaitsForASlowRead) {
  for (bool hosting : {true, false}) {
    ASSERT_TRUE(defaults.setHosting(hosting));
    vault.holdReads = true;
    printed.clear();
    start(true);
    wait(2);
    EXPECT_TRUE(printed.empty());
    vault.answerReads();
    loop.runPending();
    wait(0.5);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front(), hosting ? "Pavo check: Paired devices: 1, earlier pairings: false"
                                       : "Pavo check: Hosting paused.");
    host.reset();
  }
}

}  // namespace
}  // namespace pavo
