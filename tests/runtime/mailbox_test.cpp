/*
 * Tests how a Mailbox passes posts from other threads to a main loop and how closing it ends that.
 * Posts go through a sender taken from the mailbox; after close() they are dropped, even once
 * mailbox and loop are gone. GatedLoop holds a post halfway to show that close() waits for it.
 */
#include "runtime/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

using namespace std::chrono_literals;

TEST(MailboxTest, PostsReachTheLoopUntilClosedAndAreDroppedAfter) {
  auto loop = std::make_unique<testing::VirtualMainLoop>();
  std::vector<int> ran;
  auto mailbox = std::make_unique<Mailbox>(*loop);
  auto sender = mailbox->sender();
  std::thread([&] {
    sender.post([&] { ran.push_back(1); });
    sender.post([&] { ran.push_back(2); });
  }).join();
  loop->runPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  mailbox->close();
  // Closing twice must do no harm.
  mailbox->close();
  // The task holds the only strong reference, so watched expires as soon as the dropped task is
  // destroyed. Checking after the join shows that it did not linger in the loop.
  auto held = std::make_shared<int>();
  std::weak_ptr<int> watched = held;
  std::thread([&, held = std::move(held)]() mutable {
    sender.post([&, held = std::move(held)] { ran.push_back(3); });
  }).join();
  EXPECT_TRUE(watched.expired()) << "a dropped post goes on the poster's thread";

  // A sender may outlive both its mailbox and the loop.
  mailbox.reset();
  loop.reset();
  sender.post([&] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A loop whose post blocks until the test lets it finish.
class GatedLoop final : public MainLoop {
 public:
  // Signals entered, then blocks the posting thread until release is set. Both promises can be
  // used once, so this loop takes a single post.
  void post(Task task) override {
    entered.set_value();
    release.get_future().wait();
    task();
  }
  Timer after(double, Task) override { return {}; }
  Timer every(double, Task) override { return {}; }
  Timer watchReadable(int, Task) override { return {}; }
  double uptime() const override { return 0; }

  std::promise<void> entered;
  std::promise<void> release;
};

TEST(MailboxTest, ClosingWaitsForAPostInProgress) {
  GatedLoop loop;
  Mailbox mailbox(loop);
  std::atomic<bool> posted{false};
  std::thread poster([sender = mailbox.sender(), &posted] { sender.post([&] { posted = true; }); });
  ASSERT_EQ(loop.entered.get_future().wait_for(5s), std::future_status::ready);

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    mailbox.close();
    closed = true;
  });
  // Gives close() time to return wrongly. A slow closer thread cannot make the check below fail,
  // since closed then stays false anyway.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed) << "closed while a post was still reaching the loop";
  loop.release.set_value();
  closer.join();
  poster.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(posted);
}

}  // namespace
}  // namespace pavo
