/*
 * Pins an invitation's sixty-second lifetime by passing in the time to ask about, so neither test
 * waits on a clock.
 */
#include "access/invitation.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

constexpr double created = 1000.25;

TEST(Invitation, DeadlineIsSixtySecondsAfterCreation) {
  Invitation invitation(Bytes(32, 1), created);
  EXPECT_DOUBLE_EQ(invitation.deadline, created + 60.0);
  EXPECT_TRUE(invitation.isValid(created));
  EXPECT_TRUE(invitation.isValid(created + 59.999));
  EXPECT_FALSE(invitation.isValid(created + 60.0));
  EXPECT_FALSE(invitation.isValid(created + 61.0));
}

TEST(Invitation, SecondsLeftRoundsUpWithin0To60) {
  Invitation invitation(Bytes(32, 1), created);
  // At 30.5 elapsed, 29.5 remain and round up to 30; at -5.0 the 65 left are capped at 60, and
  // 75.0 stops at 0.
  const struct {
    double elapsed;
    int left;
  } table[] = {{-5.0, 60}, {0.0, 60}, {0.001, 60}, {1.0, 59},
               {30.5, 30}, {59.8, 1}, {60.0, 0},   {75.0, 0}};
  for (const auto& row : table) {
    EXPECT_EQ(invitation.secondsLeft(created + row.elapsed), row.left) << row.elapsed;
  }
}

}  // namespace
}  // namespace pavo
