/*
 * Replaces the global operator new with a counting one and uses it, with plain result variables,
 * to check a WorkQueue's order, its allocations and the release of finished tasks. Tasks run away
 * from the test's thread, so the tests read results only after settle() or after the queue is
 * destroyed.
 */
#include "runtime/work_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Allocations by operator new on the calling thread.
namespace {
// Per thread, so what the queue's own thread allocates is not counted.
thread_local long newCalls = 0;
}

void* operator new(std::size_t size) {
  ++newCalls;
  // malloc(0) may return null, which would look like exhausted memory here.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace pavo {
namespace {

// Waits until the queue has run everything posted before this call.
void settle(WorkQueue& queue) {
  std::atomic<bool> done{false};
  queue.post([&done] { done = true; });
  for (int i = 0; i < 20'000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  ASSERT_TRUE(done);
}

TEST(WorkQueue, KeepsTheOrderWhileItsRingGrowsAroundTheEnd) {
  std::vector<int> seen;
  WorkQueue queue("Pavo.test");
  for (int i = 0; i < 10; ++i) queue.post([&seen, i] { seen.push_back(i); });
  settle(queue);
  std::atomic<bool> open{false};
  // Keeps the queue busy so that the next hundred tasks pile up behind it instead of being taken
  // as they come.
  queue.post([&open] {
    for (int i = 0; i < 20'000 && !open; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  });
  for (int i = 10; i < 110; ++i) queue.post([&seen, i] { seen.push_back(i); });
  open = true;
  settle(queue);
  ASSERT_EQ(seen.size(), 110u);
  for (int i = 0; i < 110; ++i) EXPECT_EQ(seen[std::size_t(i)], i);
}

// As the capture hands a frame to the encoder: a shared frame and a weak owner.
TEST(WorkQueue, PostingAFrameSizedTaskAllocatesNothing) {
  WorkQueue queue("Pavo.test");
  auto frame = std::make_shared<std::array<int, 4>>();
  std::weak_ptr<std::array<int, 4>> owner = frame;
  std::atomic<int> ran{0};
  auto post = [&] {
    queue.post([&ran, owner, frame] { ran += owner.expired() ? 0 : (*frame)[0] + 1; });
  };
  // One round before counting leaves first-use allocations out of the measurement.
  post();
  settle(queue);
  const long before = newCalls;
  for (int i = 0; i < 1000; ++i) {
    post();
    // Keeps the backlog at eight tasks plus settle()'s own.
    if (i % 8 == 7) settle(queue);
  }
  EXPECT_EQ(newCalls - before, 0);
  settle(queue);
  // The frame holds zeros, so each run adds 0 + 1: one warm-up and 1000 counted posts.
  EXPECT_EQ(ran, 1001);
}

TEST(WorkQueue, RunsLargeAndMoveOnlyTasksAndDropsWhatTheyHeld) {
  auto held = std::make_shared<int>(5);
  int sum = 0;
  {
    WorkQueue queue("Pavo.test");
    std::array<char, 256> large{};
    large[255] = 2;
    queue.post([&sum, large] { sum += large[255]; });
    queue.post([&sum, value = std::make_unique<int>(3), held] { sum += *value + *held; });
  }
  // Read after the queue's destructor, which must have run both tasks: 2 + 3 + 5.
  EXPECT_EQ(sum, 10);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace pavo
