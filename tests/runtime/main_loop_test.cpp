// One contract for every MainLoop: each implementation runs the same tests through a small
// driver that knows how to run it until stopped.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/asio_main_loop.h"
#include "runtime/qt/qt_main_loop.h"
#include "runtime/work_queue.h"
#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

// Every run ends after this much real time, so a broken loop fails instead of hanging.
constexpr double runLimit = 10.0;

class AsioDriver {
 public:
  static constexpr const char* name = "Asio";
  MainLoop& loop() { return *loop_; }
  void run() {
    // The handle is local, so the limit is cancelled when run() returns.
    Timer limit = loop_->after(runLimit, [this] { loop_->stop(); });
    loop_->run();
  }
  void stop() { loop_->stop(); }
  void destroyLoop() { loop_.reset(); }

 private:
  std::unique_ptr<AsioMainLoop> loop_ = std::make_unique<AsioMainLoop>();
};

// Qt needs one application object per process; the tests share it.
QCoreApplication& qtApplication() {
  // QCoreApplication keeps references to argc and argv, which must stay valid as long as it lives;
  // hence static storage for all of them.
  static int argc = 1;
  static char name[] = "pavo_runtime_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

class QtDriver {
 public:
  static constexpr const char* name = "Qt";
  QtDriver() { qtApplication(); }
  MainLoop& loop() { return *loop_; }
  void run() {
    // exec() forgets a quit() made before it started, so an earlier stop() has to be remembered in
    // stopped_ or the run would last until the limit.
    if (stopped_) return;
    // events_ as the context drops this shot if the driver is destroyed first.
    QTimer::singleShot(static_cast<int>(runLimit * 1000), &events_, &QEventLoop::quit);
    events_.exec();
  }
  void stop() {
    stopped_ = true;
    events_.quit();
  }
  void destroyLoop() { loop_.reset(); }

 private:
  QEventLoop events_;
  bool stopped_ = false;
  std::unique_ptr<QtMainLoop> loop_ = std::make_unique<QtMainLoop>();
};

// Virtual time moves in 1 ms steps for as long as the test runs it.
class VirtualDriver {
 public:
  static constexpr const char* name = "Virtual";
  MainLoop& loop() { return *loop_; }
  void run() {
    // The limit is in real time: virtual time runs as fast as advance() is called and says nothing
    // about a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(runLimit);
    while (!stopped_ && std::chrono::steady_clock::now() < deadline) loop_->advance(0.001);
  }
  void stop() { stopped_ = true; }
  void destroyLoop() { loop_.reset(); }

 private:
  bool stopped_ = false;
  std::unique_ptr<testing::VirtualMainLoop> loop_ = std::make_unique<testing::VirtualMainLoop>();
};

template <typename Driver>
class MainLoopContract : public ::testing::Test {
 protected:
  // Each test gets a new fixture and so a new driver and loop; nothing carries over except the
  // shared Qt application.
  Driver driver;
  MainLoop& loop() { return driver.loop(); }
};

struct DriverName {
  template <typename Driver>
  static std::string GetName(int) {
    return Driver::name;
  }
};

using Drivers = ::testing::Types<AsioDriver, QtDriver, VirtualDriver>;
// Every TYPED_TEST below is compiled once per driver. The fixture is then a base that depends on
// the type parameter, which is why the tests reach its members through this->.
TYPED_TEST_SUITE(MainLoopContract, Drivers, DriverName);

TYPED_TEST(MainLoopContract, RunsPostsFromOtherThreadsInTheOrderEachThreadPosted) {
  std::vector<int> seen;
  auto postRange = [&](int first) {
    // One thread posts 0 to 199 and the other 1000 to 1199, so a value tells who posted it. How
    // the two interleave is left open; only the order within each range is checked.
    for (int i = first; i < first + 200; ++i) this->loop().post([&seen, i] { seen.push_back(i); });
  };
  std::thread a(postRange, 0);
  std::thread b(postRange, 1000);
  a.join();
  b.join();
  // Posted after both joins, so it stands behind all 400 tasks and stops the loop only when they
  // have run.
  this->loop().post([&] { this->driver.stop(); });
  this->driver.run();
  ASSERT_EQ(seen.size(), 400u);
  std::vector<int> fromA;
  std::vector<int> fromB;
  for (int value : seen) (value < 1000 ? fromA : fromB).push_back(value);
  EXPECT_TRUE(std::is_sorted(fromA.begin(), fromA.end()));
  EXPECT_TRUE(std::is_sorted(fromB.begin(), fromB.end()));
}

TYPED_TEST(MainLoopContract, PostFromATaskRunsAfterWorkAlreadyPosted) {
  std::vector<int> order;
  // Three tasks are queued before the run. The first queues the push of 3 behind them, and the
  // third queues the stop behind that, so 1, 2, 3 and then the stop is the only right order.
  this->loop().post([&] {
    this->loop().post([&] { order.push_back(3); });
    order.push_back(1);
  });
  this->loop().post([&] { order.push_back(2); });
  this->loop().post([&] { this->loop().post([&] { this->driver.stop(); }); });
  this->driver.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(MainLoopContract, OneShotTimersFireOnceInDueOrderAndNeverEarly) {
  std::vector<std::pair<int, double>> fired;
  double start = this->loop().uptime();
  // The later timer is made first, so running them in order of creation would fail.
  Timer late = this->loop().after(0.03, [&] { fired.emplace_back(2, this->loop().uptime()); });
  Timer early = this->loop().after(0.01, [&] { fired.emplace_back(1, this->loop().uptime()); });
  Timer stop = this->loop().after(0.08, [&] { this->driver.stop(); });
  this->driver.run();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, 1);
  EXPECT_EQ(fired[1].first, 2);
  // The small tolerance covers floating-point rounding in the difference, not a timer that fires
  // early.
  EXPECT_GE(fired[0].second - start, 0.01 - 1e-6);
  EXPECT_GE(fired[1].second - start, 0.03 - 1e-6);
}

TYPED_TEST(MainLoopContract, RepeatingTimerStopsWhenInvalidatedFromItsOwnTask) {
  int ticks = 0;
  Timer timer;
  // Declared out here because dropping a Timer cancels it: a handle local to the task would end
  // the stop timer as soon as the task returned.
  Timer stop;
  timer = this->loop().every(0.002, [&] {
    if (++ticks == 3) {
      timer.invalidate();
      // 0.03 s is room for fifteen more ticks of 0.002 s, so a timer that did not stop would push
      // the count past 3.
      stop = this->loop().after(0.03, [&] { this->driver.stop(); });
    }
  });
  this->driver.run();
  EXPECT_EQ(ticks, 3);
}

// The task's own captures must survive its timer being cancelled under it.
TYPED_TEST(MainLoopContract, OneShotTimerCancelledFromItsOwnTaskFinishesThatTask) {
  auto payload = std::make_shared<std::vector<int>>(1000, 7);
  int sum = 0;
  Timer timer;
  timer = this->loop().after(0.001, [&, payload] {
    // Both lines let go of the running task through its own handle. The loop has to keep the
    // closure alive until it returns, as the sum of 1000 sevens is read through a capture
    // afterwards.
    timer.invalidate();
    timer = Timer();
    for (int value : *payload) sum += value;
    this->driver.stop();
  });
  this->driver.run();
  EXPECT_EQ(sum, 7000);
}

TYPED_TEST(MainLoopContract, DroppedTimerNeverFires) {
  bool fired = false;
  {
    // Leaving the scope destroys the handle, which must cancel the timer before the loop ever
    // runs.
    Timer dropped = this->loop().after(0.001, [&] { fired = true; });
  }
  Timer reassigned = this->loop().every(0.001, [&] { fired = true; });
  // Assigning over a live handle must cancel the timer it held. The new one also ends the run,
  // late enough for a stray shot of either cancelled timer to show.
  reassigned = this->loop().after(0.03, [&] { this->driver.stop(); });
  this->driver.run();
  EXPECT_FALSE(fired);
}

TYPED_TEST(MainLoopContract, WatchesAReadableDescriptorWithoutClosingIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  Timer watch = this->loop().watchReadable(fds[0], [&] {
    char byte = 0;
    // Takes one byte per call. An ASSERT is possible here because the lambda returns nothing.
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    got += byte;
    if (got.size() == 2) this->driver.stop();
  });
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    // The pause lets the loop go idle between the bytes, so the watch has to report readiness a
    // second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(write(fds[1], "y", 1), 1);
  });
  this->driver.run();
  writer.join();
  watch.invalidate();
  EXPECT_EQ(got, "xy");
  // Writing to a pipe whose read end is closed fails, so success shows that fds[0] is open.
  EXPECT_EQ(write(fds[1], "z", 1), 1);  // still open: the watch did not close it
  close(fds[0]);
  close(fds[1]);
}

// A descriptor that stays readable would call its task forever; invalidating it from there
// must be the last call.
TYPED_TEST(MainLoopContract, WatchInvalidatedFromItsOwnTaskIsNotCalledAgain) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  int calls = 0;
  Timer watch;
  // The byte is never read, so the descriptor stays readable and only the invalidation can keep
  // calls at 1.
  watch = this->loop().watchReadable(fds[0], [&] {
    ++calls;
    watch.invalidate();
  });
  Timer stop = this->loop().after(0.03, [&] { this->driver.stop(); });
  this->driver.run();
  EXPECT_EQ(calls, 1);
  close(fds[0]);
  close(fds[1]);
}

// Once its watch is invalidated, the caller may close a descriptor at once; the number the
// system hands out next, watched anew, must not lose its watch to the old one's leaving.
TYPED_TEST(MainLoopContract, AReusedDescriptorNumberKeepsItsNewWatch) {
  int first[2];
  ASSERT_EQ(pipe(first), 0);
  Timer old = this->loop().watchReadable(first[0], [] {});
  old.invalidate();
  close(first[0]);
  int second[2];
  ASSERT_EQ(pipe(second), 0);
  // POSIX hands out the lowest free number, so the new pipe's read end gets the one just closed.
  // The test means nothing without that, hence the ASSERT.
  ASSERT_EQ(second[0], first[0]);
  bool called = false;
  Timer watch = this->loop().watchReadable(second[0], [&] {
    called = true;
    this->driver.stop();
  });
  // Writing only after 0.01 s gives the old watch's cleanup time to run first. If it removed the
  // new watch by number, the task would not be called and the run would end at the limit.
  Timer later = this->loop().after(0.01, [&] { EXPECT_EQ(write(second[1], "x", 1), 1); });
  this->driver.run();
  EXPECT_TRUE(called);
  close(first[1]);
  close(second[0]);
  close(second[1]);
}

TYPED_TEST(MainLoopContract, HandlesOutlivingTheLoopAreInert) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Timer once = this->loop().after(5.0, [] {});
  Timer repeating = this->loop().every(5.0, [] {});
  Timer watch = this->loop().watchReadable(fds[0], [] {});
  // The handles are then let go in each way there is: by invalidate(), by assignment, and by their
  // destructors at the end of the test. The loop never ran, so the 5 s timers are still pending
  // here. driver.loop() may not be used from this point.
  this->driver.destroyLoop();
  once.invalidate();
  repeating = Timer();
  watch.invalidate();
  close(fds[0]);
  close(fds[1]);
}

TYPED_TEST(MainLoopContract, UptimeIsMonotonicAndMovesWithTimers) {
  double start = this->loop().uptime();
  double atTimer = 0;
  Timer timer = this->loop().after(0.02, [&] {
    atTimer = this->loop().uptime();
    this->driver.stop();
  });
  this->driver.run();
  // Reading the clock again after the run must not give less than the timer's task saw.
  EXPECT_GE(this->loop().uptime(), atTimer);
  EXPECT_GE(atTimer - start, 0.02 - 1e-6);
}

// The real loops read the system's clock; the virtual one keeps its own.
TEST(MainLoopClock, RealLoopsReportSystemUptime) {
  // No QtDriver is involved here, so the application object has to be made before the Qt loop.
  qtApplication();
  AsioMainLoop asio;
  QtMainLoop qt;
  for (MainLoop* loop : {static_cast<MainLoop*>(&asio), static_cast<MainLoop*>(&qt)}) {
    // Reading the system clock before and after brackets the loop's value, so no tolerance is
    // needed.
    double before = systemUptime();
    double reported = loop->uptime();
    EXPECT_GE(reported, before);
    EXPECT_LE(reported, systemUptime());
  }
}

TEST(MainLoopVirtual, FiresTimersInOrderAtTheirDueTimes) {
  testing::VirtualMainLoop loop(0);
  std::vector<std::pair<std::string, double>> log;
  Timer a = loop.after(8.0, [&] { log.emplace_back("a", loop.uptime()); });
  Timer b = loop.every(2.0, [&] { log.emplace_back("b", loop.uptime()); });
  // Stops at 5.0 with b fired at 2.0 and 4.0. The next 4.0 lead to 9.0: b at 6.0, then a and b
  // both at 8.0, with a expected first. The clock ends at 9.0, not at the last timer.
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
  // The post made at 1.0 must run before time moves on to 1.5, although a single advance() covers
  // both timers.
  Timer first = loop.after(1.0, [&] {
    loop.post([&] { order.push_back(2); });
    order.push_back(1);
  });
  Timer second = loop.after(1.5, [&] { order.push_back(3); });
  loop.advance(2.0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoopVirtual, TakesInWorkFromOtherThreadsWhileTimeStandsStill) {
  testing::VirtualMainLoop loop;
  bool done = false;
  std::thread worker([&] { loop.post([&] { done = true; }); });
  // The 5.0 bounds the wait; true means the worker's task ran and the condition held.
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 5.0));
  worker.join();
}

TEST(WorkQueue, RunsTasksSeriallyOnANamedThread) {
  std::vector<int> seen;
  std::string name;
  {
    // The inner scope ends the queue before the results are read. Its destructor has to run what
    // is still queued and finish with the thread, or seen and name would be incomplete and read
    // while being written.
    WorkQueue queue("Pavo.video");
    for (int i = 0; i < 50; ++i) queue.post([&seen, i] { seen.push_back(i); });
    queue.post([&] {
      // Linux limits thread names to 16 bytes with the closing null, so this buffer is large
      // enough and the ten letters of the name are not cut.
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
