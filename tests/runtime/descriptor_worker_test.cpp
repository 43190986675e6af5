/*
 * Tests a worker thread that runs posted tasks, serves a watched descriptor and runs a closing
 * step when it is destroyed. Each test passes lambdas that refer to its own locals, so the worker
 * must be gone or idle before those locals are. Promises with a five-second limit turn a hang into
 * a failure.
 */
#include "runtime/descriptor_worker.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pavo {
namespace {

using namespace std::chrono_literals;

// Linux limits a thread name to 15 characters and a terminating null, hence the 16 bytes.
std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(DescriptorWorker, RunsTasksInOrderOnItsNamedThread) {
  std::mutex mutex;
  std::vector<std::string> seen;
  auto worker = DescriptorWorker::start("Pavo.test", {});
  ASSERT_TRUE(worker);
  std::promise<void> done;
  for (int i = 0; i < 50; ++i) {
    // The index is copied because the task may run after the loop has moved on.
    worker->post([&, i] {
      std::lock_guard lock(mutex);
      seen.push_back(std::to_string(i) + (i == 0 ? " " + threadName() : ""));
    });
  }
  // Posted last, so when it runs the fifty before it have run too.
  worker->post([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.front(), "0 Pavo.test");
  EXPECT_EQ(seen.back(), "49");
}

// The watched descriptor turning readable is served without a post; the timeout it asks for
// brings another turn on its own.
TEST(DescriptorWorker, ServesItsDescriptorAndWakesAtTheTimeoutAskedFor) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::atomic<int> bytes = 0;
  std::atomic<int> turns = 0;
  std::promise<void> read;
  auto worker = DescriptorWorker::start(
      "Pavo.test",
      {
          .serve =
              [&] {
                ++turns;
                pollfd ready{ends[0], POLLIN, 0};
                char c;
                // Turns also come from the timeout, with nothing to read, so the zero-wait poll
                // keeps read() from blocking the worker. The count lets set_value() run once; a
                // second call would throw.
                if (poll(&ready, 1, 0) == 1 && ::read(ends[0], &c, 1) == 1 && ++bytes == 1) {
                  read.set_value();
                }
              },
          .nextWait =
              [&] {
                return DescriptorWorker::Wait{ends[0], POLLIN, 20};
              },
      });
  ASSERT_TRUE(worker);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  ASSERT_EQ(read.get_future().wait_for(5s), std::future_status::ready);
  // Nothing more is posted or written: only the timeout can bring these turns.
  const int before = turns;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (turns - before < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(turns - before, 3);
  // The callbacks use ends[0], so the worker is joined before the descriptors are closed.
  worker.reset();
  close(ends[0]);
  close(ends[1]);
}

TEST(DescriptorWorker, GoingAwayRunsWhatWasPostedThenFinish) {
  std::vector<std::string> order;  // worker thread until the join
  auto worker =
      DescriptorWorker::start("Pavo.test", {.finish = [&] { order.push_back("finish"); }});
  ASSERT_TRUE(worker);
  std::promise<void> release;
  auto released = release.get_future().share();
  // Keeps the worker busy so that "last task" queues up behind it. The reset has its own thread
  // because it waits for the posted tasks; called here before set_value() it would never return.
  worker->post([released] { released.wait(); });
  worker->post([&] { order.push_back("last task"); });
  std::thread stopper([&] { worker.reset(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(order, (std::vector<std::string>{"last task", "finish"}));
}

}  // namespace
}  // namespace pavo
