/*
 * Checks the gate that limits frames in flight, the clock that says when a keyframe is due and the
 * pool that lends out frames. Times are passed in as plain numbers, so nothing depends on a real
 * clock, and in the gate test a frame's time also serves as its identity.
 */
#include "video/frame_gate.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

SharedFrame frameAt(double time) {
  auto frame = std::make_shared<VideoFrame>();
  frame->time = time;
  return frame;
}

TEST(FrameGate, TwoInFlightThenOnlyTheNewestWaits) {
  FrameGate gate;
  gate.offer(frameAt(1));
  EXPECT_EQ(gate.take()->time, 1);
  gate.offer(frameAt(2));
  EXPECT_EQ(gate.take()->time, 2);
  // Each offer replaces the frame already waiting, so 3 and 4 are dropped and 5 goes out after the
  // release. Pending stays at 2 because it counts frames taken, not the one waiting.
  for (double time : {3, 4, 5}) gate.offer(frameAt(time));
  EXPECT_EQ(gate.take(), nullptr);
  EXPECT_EQ(gate.pending(), 2);
  gate.release();
  EXPECT_EQ(gate.take()->time, 5);
  EXPECT_EQ(gate.take(), nullptr);
  EXPECT_FALSE(gate.hasWaiting());
}

TEST(FrameGate, NothingWaitingGivesNothing) {
  FrameGate gate;
  EXPECT_EQ(gate.take(), nullptr);
  // A release with nothing in flight leaves the count at 0 instead of taking it negative.
  gate.release();
  EXPECT_EQ(gate.pending(), 0);
}

struct KeyframeCase {
  const char* name;
  int framesAfterKey;
  double secondsAfterKey;
  bool due;
};

TEST(KeyframeClock, EveryHundredTwentyFramesOrTwoSeconds) {
  const KeyframeCase cases[] = {
      {"the frame after a keyframe", 0, 1.0 / 60, false},
      {"frame 119 after the keyframe", 118, 1.9, false},
      {"frame 120 after the keyframe", 119, 1.9, true},
      {"two seconds later", 3, 2.0, true},
      {"just under two seconds", 3, 1.99, false},
  };
  for (const auto& c : cases) {
    KeyframeClock clock;
    EXPECT_TRUE(clock.due(10.0)) << "the first frame";
    clock.record(true, 10.0);
    // These are recorded at the keyframe's own time, so only their number counts here. After 119
    // of them the next frame is the 120th and is due.
    for (int i = 0; i < c.framesAfterKey; ++i) clock.record(false, 10.0);
    EXPECT_EQ(clock.due(10.0 + c.secondsAfterKey), c.due) << c.name;
  }
}

TEST(FramePool, AFrameIsReusedOnlyOnceEveryHolderDroppedIt) {
  FramePool pool(4, 2, 2);
  auto first = pool.acquire();
  ASSERT_TRUE(first);
  // A 4 by 2 frame takes one and a half bytes per pixel: 8 + 4 = 12.
  EXPECT_EQ(first->pixels.size(), 12u);
  // A raw pointer remembers which frame this was without holding it.
  const VideoFrame* address = first.get();
  SharedFrame held = first;
  first.reset();
  auto second = pool.acquire();
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), address) << "the encoder still holds the first";
  EXPECT_EQ(pool.acquire(), nullptr) << "both frames are held";
  held.reset();
  EXPECT_EQ(pool.acquire().get(), address);
}

}  // namespace
}  // namespace pavo
