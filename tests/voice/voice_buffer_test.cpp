/*
 * Drives a VoiceBuffer the way a sound device would: the tests append PCM bytes, pull one output
 * callback at a time, and check the bytes written and the counters in status(). Time is simulated,
 * since a pull stands for 10 ms, which at 96 bytes per millisecond is 960 bytes. The checks follow
 * a buffer from waiting, through playing, to an underrun that raises its start threshold, then
 * cover the size cap and the stopped and failed states.
 */
#include "voice/voice_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "voice/voice_pcm.h"

namespace pavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t out = VoicePCM::outputBufferBytes;

// The default value must not be zero, because silent() tells sound from silence by looking for a
// nonzero byte.
Bytes audio(std::size_t count, std::uint8_t value = 7) {
  return Bytes(count, value);
}

// One output callback; the bytes it wrote.
Bytes pull(VoiceBuffer& buffer, bool* more = nullptr) {
  // The 0xEE filler differs from both silence (0) and audio() (7), so a callback that leaves the
  // destination alone can be told from one that writes silence.
  Bytes destination(out, 0xEE);
  bool result = buffer.fill(destination);
  if (more) *more = result;
  return destination;
}

bool silent(const Bytes& bytes) {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

TEST(VoiceBuffer, StartsAtItsInitialValues) {
  VoiceBuffer buffer;
  EXPECT_EQ(buffer.status(), VoiceStatus{});
}

// At callback 2 the buffer reaches 3840 bytes, or 40 ms, and that callback completes 30 ms of
// waiting, so callback 3 is the first to play.
TEST(VoiceBuffer, PrimesAfterThirtyMillisecondsOfWaitingWithFortyBuffered) {
  struct Step {
    std::size_t append;  // bytes arriving before the callback
    bool sound;          // the callback plays audio
  };
  // Audio in real time: 20 ms packets, a callback every 10 ms.
  const std::vector<Step> steps = {
      {1920, false}, {0, false}, {1920, false}, {0, true}, {1920, true}, {0, true},
  };
  VoiceBuffer buffer;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("callback " + std::to_string(i));
    buffer.append(audio(steps[i].append));
    auto played = pull(buffer);
    EXPECT_EQ(!silent(played), steps[i].sound);
  }
  auto status = buffer.status();
  EXPECT_EQ(status.playedBytes, 3 * 960);
  EXPECT_EQ(status.underruns, 0);
  EXPECT_EQ(status.callbacks, 6);
  // 5760 bytes in, less 2880 played, leaves 2880 bytes, or 30 ms.
  EXPECT_EQ(status.bufferedMS, (3 * 1920 - 3 * 960) / 96);
}

TEST(VoiceBuffer, FortyMillisecondsAtOnceStillWaitsThirty) {
  VoiceBuffer buffer;
  buffer.append(audio(3840));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(silent(pull(buffer)));
  EXPECT_FALSE(silent(pull(buffer)));
}

TEST(VoiceBuffer, SilentCallbacksWithNothingReceivedDoNotWait) {
  VoiceBuffer buffer;
  for (int i = 0; i < 10; ++i) {
    bool more = false;
    EXPECT_TRUE(silent(pull(buffer, &more)));
    EXPECT_TRUE(more);
  }
  EXPECT_EQ(buffer.status().callbacks, 10);
  // Had those callbacks counted as waiting, 40 ms would now play at once.
  buffer.append(audio(3840));
  EXPECT_TRUE(silent(pull(buffer)));
}

// Primes a buffer with exactly its 40 ms threshold and plays it to `left` bytes.
void primeAndDrain(VoiceBuffer& buffer, std::size_t left) {
  buffer.append(audio(3840 + left));
  // Three silent callbacks complete the wait; the next four take 4 * 960 = 3840 bytes and leave
  // `left`.
  for (int i = 0; i < 3; ++i) pull(buffer);
  for (int i = 0; i < 4; ++i) pull(buffer);
}

TEST(VoiceBuffer, FiveHundredBytesWhilePlayingAreAnUnderrun) {
  VoiceBuffer buffer;
  primeAndDrain(buffer, 500);
  // 500 / 96 is 5.2, and the status reports whole milliseconds rounded down.
  ASSERT_EQ(buffer.status().bufferedMS, 5);
  auto played = pull(buffer);
  EXPECT_EQ(Bytes(played.begin(), played.begin() + 500), audio(500));
  EXPECT_TRUE(silent(Bytes(played.begin() + 500, played.end())));
  auto status = buffer.status();
  EXPECT_EQ(status.underruns, 1);
  EXPECT_EQ(status.bufferedMS, 0);
  EXPECT_EQ(status.playedBytes, 3840 + 500);
  // The new threshold is 60 ms: 50 ms buffered and plenty of waiting still play nothing.
  buffer.append(audio(4800));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(silent(pull(buffer)));
  // 4800 + 960 = 5760 bytes, exactly 60 ms; the waiting is already done, so the next callback
  // plays.
  buffer.append(audio(960));
  EXPECT_FALSE(silent(pull(buffer)));
}

TEST(VoiceBuffer, UnderrunsRaiseTheThresholdTo140AndNoFurther) {
  const std::vector<int> thresholds = {40, 60, 80, 100, 120, 140, 140, 140};
  VoiceBuffer buffer;
  for (std::size_t round = 0; round < thresholds.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto threshold = static_cast<std::size_t>(thresholds[round]);
    // One byte pair short of the threshold never starts, however long it waits.
    buffer.append(audio(threshold * 96 - 2));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(silent(pull(buffer)));
    buffer.append(audio(2));
    ASSERT_FALSE(silent(pull(buffer)));
    // Each threshold is a multiple of 10 ms, so the last full callback empties the buffer without
    // an underrun. The second condition keeps pulling until a callback finds it empty and the
    // underrun is counted.
    while (buffer.status().bufferedMS > 0 || buffer.status().underruns == int(round)) {
      pull(buffer);
    }
    EXPECT_EQ(buffer.status().underruns, int(round) + 1);
  }
}

TEST(VoiceBuffer, FiftyThousandBytesKeepTheNewest48000) {
  VoiceBuffer buffer;
  Bytes data(50000);
  // 2000 is not a multiple of 251, so the kept data starts at value 243 instead of 0 and a buffer
  // that dropped the wrong end would not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  buffer.append(data);
  auto status = buffer.status();
  EXPECT_EQ(status.discardedBytes, 2000);
  EXPECT_EQ(status.bufferedMS, 500);
  for (int i = 0; i < 3; ++i) pull(buffer);
  auto played = pull(buffer);
  EXPECT_EQ(played, Bytes(data.begin() + 2000, data.begin() + 2000 + 960));
}

TEST(VoiceBuffer, TrimsTheOldestOnceTheCapIsPassed) {
  VoiceBuffer buffer;
  buffer.append(audio(47000, 1));
  buffer.append(audio(2000, 2));
  EXPECT_EQ(buffer.status().discardedBytes, 1000);
  EXPECT_EQ(buffer.status().bufferedMS, 500);
}

// After stop(), appending, marking as failed and pulling must all leave the status as it was, even
// with 20 ms still buffered.
TEST(VoiceBuffer, StopIsFinal) {
  VoiceBuffer buffer;
  primeAndDrain(buffer, 1920);
  auto before = buffer.status();
  buffer.stop();
  buffer.append(audio(960));
  buffer.markFailed();
  bool more = true;
  auto untouched = pull(buffer, &more);
  EXPECT_FALSE(more);
  EXPECT_EQ(untouched, Bytes(out, 0xEE));
  EXPECT_EQ(buffer.status(), before);
}

TEST(VoiceBuffer, MarkFailedIsKept) {
  VoiceBuffer buffer;
  buffer.markFailed();
  EXPECT_TRUE(buffer.status().failed);
}

}  // namespace
}  // namespace pavo
