#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "runtime/asio_main_loop.h"
#include "runtime/work_queue.h"
#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

TEST(MainLoopAsio, RunsPostsFromOtherThreadsInOrderAndStops) {
  AsioMainLoop loop;
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(MainLoopAsio, RepeatingTimerStopsWhenInvalidatedFromItsOwnTask) {
  AsioMainLoop loop;
  int ticks = 0;
  Timer timer;
  Timer stop;
  timer = loop.every(0.001, [&] {
    if (++ticks == 3) {
      timer.invalidate();
      stop = loop.after(0.02, [&] { loop.stop(); });
    }
  });
  loop.run();
  EXPECT_EQ(ticks, 3);
}

TEST(MainLoopAsio, DroppedTimerNeverFires) {
  AsioMainLoop loop;
  bool fired = false;
  {
    Timer dropped = loop.after(0.001, [&] { fired = true; });
  }
  Timer stop = loop.after(0.02, [&] { loop.stop(); });
  loop.run();
  EXPECT_FALSE(fired);
}

TEST(MainLoopAsio, WatchesAReadableDescriptorWithoutClosingIt) {
  AsioMainLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char got = 0;
  Timer watch = loop.watchReadable(fds[0], [&] {
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    loop.stop();
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.run();
  watch.invalidate();
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(write(fds[1], "y", 1), 1);  // still open: the watch did not close it
  close(fds[0]);
  close(fds[1]);
}

TEST(MainLoopAsio, UptimeIsMonotonic) {
  AsioMainLoop loop;
  double a = loop.uptime();
  double b = loop.uptime();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

TEST(MainLoopVirtual, FiresTimersInOrderAtTheirDueTimes) {
  testing::VirtualMainLoop loop(0);
  std::vector<std::pair<std::string, double>> log;
  Timer a = loop.after(8.0, [&] { log.emplace_back("a", loop.uptime()); });
  Timer b = loop.every(2.0, [&] { log.emplace_back("b", loop.uptime()); });
  loop.advance(5.0);
  EXPECT_EQ(log, (std::vector<std::pair<std::string, double>>{{"b", 2.0}, {"b", 4.0}}));
  loop.advance(4.0);
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2], (std::pair<std::string, double>{"b", 6.0}));
  EXPECT_EQ(log[3], (std::pair<std::string, double>{"a", 8.0}));
  EXPECT_EQ(log[4], (std::pair<std::string, double>{"b", 8.0}));
  EXPECT_DOUBLE_EQ(loop.uptime(), 9.0);
}

TEST(MainLoopVirtual, RunsWorkPostedByTimersBeforeTheNextTimer) {
  testing::VirtualMainLoop loop(0);
  std::vector<int> order;
  Timer first = loop.after(1.0, [&] {
    loop.post([&] { order.push_back(2); });
    order.push_back(1);
  });
  Timer second = loop.after(1.5, [&] { order.push_back(3); });
  loop.advance(2.0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoopVirtual, TakesInWorkFromOtherThreads) {
  testing::VirtualMainLoop loop;
  bool done = false;
  std::thread worker([&] { loop.post([&] { done = true; }); });
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 5.0));
  worker.join();
}

TEST(WorkQueue, RunsTasksSeriallyOnANamedThread) {
  std::vector<int> seen;
  std::string name;
  {
    WorkQueue queue("Pavo.video");
    for (int i = 0; i < 50; ++i) queue.post([&seen, i] { seen.push_back(i); });
    queue.post([&] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      EXPECT_TRUE(queue.isCurrent());
    });
    EXPECT_FALSE(queue.isCurrent());
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(name, "Pavo.video");
}

}  // namespace
}  // namespace pavo
