/*
 * Checks that copies of a Task share one job: cancelling through a copy stops the posted
 * completion, while dropping a handle does not.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

TEST(TaskTest, APostedCompletionRunsLaterUnlessCancelledFirst) {
  struct Case {
    const char* name;
    bool cancelBefore;
    bool dropHandle;
    bool runs;
  };
  const Case cases[] = {
      {"untouched", false, false, true},
      {"cancelled", true, false, false},
      {"handle dropped, not cancelled", false, true, true},
  };
  for (const Case& c : cases) {
    testing::VirtualMainLoop loop;
    int ran = 0;
    Task task = Task::make();
    task.post(loop, [&] { ++ran; });
    EXPECT_EQ(ran, 0) << c.name;
    Task copy = task;
    if (c.cancelBefore) {
      copy.cancel();
      // The second cancel checks that repeating it changes nothing.
      copy.cancel();
    }
    // `copy` still refers to the job, so this drops one of two handles, not the last.
    if (c.dropHandle) task = {};
    loop.runPending();
    EXPECT_EQ(ran, c.runs ? 1 : 0) << c.name;
    EXPECT_EQ(copy.isCancelled(), c.cancelBefore) << c.name;
  }
}

TEST(TaskTest, AnEmptyHandleIsNoJob) {
  Task none;
  EXPECT_FALSE(none);
  none.cancel();
  EXPECT_FALSE(none.isCancelled());
  EXPECT_TRUE(Task::make());
}

}  // namespace
}  // namespace pavo
