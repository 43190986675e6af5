/*
 * Drives a real video encoder through a virtual main loop and checks what reaches a packet log.
 * Frames go in by `encode`, packets come back through the log's output callback, and the
 * completion given with a video packet tells the encoder that the consumer is done with it. By
 * holding completions back, the tests play a slow consumer. Work finishes elsewhere, so a test has
 * to run the loop before it can look at the log, and frames sent without waiting may be replaced
 * by newer ones.
 */
#include "video/linux/ffmpeg_encoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "support/virtual_main_loop.h"
#include "video/linux/codec_session.h"
#include "video_test_support.h"

namespace pavo {
namespace {

using testing::PacketLog;

// The callbacks given to an encoder point into `log`, and its results arrive through `loop`.
// Encoders are locals of the test bodies, so they are released before either member is destroyed.
class FfmpegEncoderTest : public ::testing::Test {
 protected:
  // Reports a failed open without ending the test and then returns null, because a fatal assertion
  // cannot be used in a function that returns a value.
  std::shared_ptr<VideoEncoder> open(StreamCodec codec, int width = 320, int height = 240) {
    auto encoder = makeVideoEncoder(loop, width, height, codec, log.output(), log.failure());
    EXPECT_TRUE(encoder) << encoder.error().message;
    return encoder ? *encoder : nullptr;
  }
  // The count is a total since the log was made, not a number of new packets, so callers pass a
  // growing target.
  bool waitForVideo(int count) {
    return loop.runUntil([&] { return log.videoCount() >= count; }, 10.0);
  }
  // Lets the encoder's queue run for a while with nothing expected to arrive.
  void settle() {
    loop.runUntil([] { return false; }, 0.3);
  }

  testing::VirtualMainLoop loop;
  PacketLog log;
};

TEST_F(FfmpegEncoderTest, HevcWithoutHardwareFallsBackToH264) {
  auto encoder = open(StreamCodec::hevc);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->codec(), StreamCodec::h264);
  // The cast is unchecked and relies on the factory having built this class for the fallback.
  EXPECT_EQ(static_cast<FfmpegEncoder&>(*encoder).encoderName(), "libx264");
  encoder->encode(testing::solidFrame(320, 240, 100, 1.0));
  ASSERT_TRUE(waitForVideo(1));
  ASSERT_EQ(log.packets.front().kind, Kind::format) << "a format before the first frame";
  auto format = decodeVideoFormat(log.packets.front().data);
  ASSERT_TRUE(format);
  // A VPS exists in HEVC but not in H.264, so its absence shows that the format follows the
  // fallback codec and not the requested one.
  EXPECT_FALSE(format->vps);
}

TEST_F(FfmpegEncoderTest, FormatOnlyBeforeTheFirstFrameWhileTheSetsStayTheSame) {
  auto encoder = open(StreamCodec::h264);
  for (int i = 0; i < 4; ++i) {
    encoder->encode(testing::solidFrame(320, 240, std::uint8_t(40 + 40 * i), 1.0 + i / 60.0));
    // Waiting after each frame keeps the next one from replacing it, so that all four are encoded.
    ASSERT_TRUE(waitForVideo(i + 1));
  }
  // One format and four video packets.
  ASSERT_EQ(log.packets.size(), 5u);
  EXPECT_EQ(log.packets[0].kind, Kind::format);
  for (std::size_t i = 1; i < log.packets.size(); ++i) EXPECT_EQ(log.packets[i].kind, Kind::video);
  auto pictures = testing::decodeAll(log.packets);
  ASSERT_TRUE(pictures) << pictures.error().message;
  ASSERT_EQ(pictures->size(), 4u);
  // The last frame has luma 40 + 40 * 3 = 160; the tolerance allows for lossy coding.
  EXPECT_NEAR(pictures->back().sample(160, 120)[0], 160, 3);
  EXPECT_GE(encoder->encodeMS(), 0);
}

// Whether a `video` payload holds an IDR picture (H.264 NAL unit type 5).
bool isKeyframe(const Bytes& payload) {
  // Each unit is a four-byte big-endian length followed by that many bytes. The bound leaves room
  // for the length and the header byte that is read after it.
  for (std::size_t at = 0; at + 4 < payload.size();) {
    std::size_t length = std::size_t(payload[at]) << 24 | std::size_t(payload[at + 1]) << 16 |
                         std::size_t(payload[at + 2]) << 8 | payload[at + 3];
    // The low five bits of the header are the type: 0x65 & 0x1f is 5.
    if ((payload[at + 4] & 0x1f) == 5) return true;
    at += 4 + length;
  }
  return false;
}

TEST_F(FfmpegEncoderTest, KeyframesComeAtLeastEveryTwoSeconds) {
  auto encoder = open(StreamCodec::h264);
  // The interval is measured in frame time, not in number of frames. The frame at 2.9 is 1.9
  // seconds after the first keyframe and stays a delta frame; the one at 3.0 reaches two seconds
  // and becomes a keyframe, which restarts the count for 3.5.
  const double times[] = {1.0, 1.5, 2.9, 3.0, 3.5};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    encoder->encode(testing::solidFrame(320, 240, 90, times[i]));
    ASSERT_TRUE(waitForVideo(int(i) + 1));
  }
  std::vector<bool> keyframes;
  for (const auto& packet : log.packets) {
    if (packet.kind == Kind::video) keyframes.push_back(isKeyframe(packet.data));
  }
  EXPECT_EQ(keyframes, (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(FfmpegEncoderTest, SlowConsumerHoldsTwoFramesThenGetsOnlyTheNewest) {
  auto encoder = open(StreamCodec::h264);
  log.hold = true;
  const std::uint8_t lumas[] = {30, 60, 90, 120, 150, 180};
  for (int i = 0; i < 6; ++i) {
    encoder->encode(testing::solidFrame(320, 240, lumas[i], 1.0 + i / 60.0));
    // The first two frames must be in flight before the rest are sent, or a later frame could take
    // the place of one of them.
    if (i < 2) {
      ASSERT_TRUE(waitForVideo(i + 1));
    }
  }
  settle();
  EXPECT_EQ(log.videoCount(), 2) << "two frames in flight, the rest wait";
  // One completion frees one place in flight, and the frame that was waiting takes it. Lumas 90,
  // 120 and 150 were each replaced while they waited, so this is 180.
  log.releaseOne();
  ASSERT_TRUE(waitForVideo(3));
  settle();
  // The second and third packets are still held here. Releasing both would bring out any further
  // frame that had been queued.
  log.releaseOne();
  log.releaseOne();
  settle();
  EXPECT_EQ(log.videoCount(), 3) << "only one frame was waiting";
  auto pictures = testing::decodeAll(log.packets);
  ASSERT_TRUE(pictures) << pictures.error().message;
  ASSERT_EQ(pictures->size(), 3u);
  EXPECT_NEAR(pictures->at(0).sample(10, 10)[0], 30, 3);
  EXPECT_NEAR(pictures->at(1).sample(10, 10)[0], 60, 3);
  EXPECT_NEAR(pictures->at(2).sample(10, 10)[0], 180, 3) << "the newest frame";
}

TEST_F(FfmpegEncoderTest, ACompletionCountsOnce) {
  auto encoder = open(StreamCodec::h264);
  log.hold = true;
  for (int i = 0; i < 4; ++i) encoder->encode(testing::solidFrame(320, 240, 50, 1.0 + i / 60.0));
  ASSERT_TRUE(waitForVideo(2));
  // A copy is taken so that the same completion can be called twice.
  auto completion = log.held.front();
  completion();
  ASSERT_TRUE(waitForVideo(3));
  completion();
  settle();
  EXPECT_EQ(log.videoCount(), 3);
}

// Frames of noise: no picture compresses below the rate.
std::vector<SharedFrame> noiseFrames(int count, double start) {
  // The fixed seed makes every call produce the same noise, so the two batches in the bitrate test
  // differ in time stamps but not in content.
  std::mt19937 random(7);
  std::vector<SharedFrame> frames;
  for (int i = 0; i < count; ++i) {
    // `solidFrame` hands out a shared frame, so its contents are copied into a new one before the
    // pixels are overwritten.
    auto frame = std::make_shared<VideoFrame>(*testing::solidFrame(320, 240, 0, start + i / 60.0));
    auto& pixels = const_cast<Bytes&>(frame->pixels);
    for (auto& pixel : pixels) pixel = std::uint8_t(random());
    frames.push_back(frame);
  }
  return frames;
}

TEST_F(FfmpegEncoderTest, LoweringTheBitrateShrinksTheFrames) {
  auto encoder = open(StreamCodec::h264);
  encoder->setQuality(VideoQuality::detail);
  // Walks back from the newest packet and skips formats, which would distort the average. At least
  // one video packet must have arrived, since the total is divided by the number found.
  auto averageOfLast = [&](int frames) {
    std::size_t total = 0;
    int counted = 0;
    for (auto packet = log.packets.rbegin(); packet != log.packets.rend() && counted < frames;
         ++packet) {
      if (packet->kind != Kind::video) continue;
      total += packet->data.size();
      ++counted;
    }
    return total / std::size_t(counted);
  };
  int sent = 0;
  auto feed = [&](const std::vector<SharedFrame>& frames) {
    for (const auto& frame : frames) {
      encoder->encode(frame);
      // `sent` runs on across both batches because the log is not cleared between them. Waiting
      // for each frame ensures that none is dropped and that all 60 reach the encoder.
      ASSERT_TRUE(waitForVideo(++sent));
    }
  };
  // Averaging the last 20 of 60 leaves out the frames during which rate control is still adapting.
  // The batch covers times 1.0 to about 1.98, so the next can start at 2.0 and time still moves
  // forward.
  feed(noiseFrames(60, 1.0));
  std::size_t high = averageOfLast(20);
  encoder->setBitrate(1'000'000);
  feed(noiseFrames(60, 2.0));
  std::size_t low = averageOfLast(20);
  // The rate falls by a factor of 18, but a factor of four is enough to pass, which leaves room
  // for the encoder to miss its target.
  EXPECT_LT(low * 4, high) << "18 Mbit/s: " << high << " bytes, 1 Mbit/s: " << low << " bytes";
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(FfmpegEncoderTest, ARefusedBitrateIsAnEncodingFailure) {
  auto encoder = open(StreamCodec::h264);
  // The call itself returns nothing; the refusal arrives later through the failure callback, so
  // the loop has to run.
  encoder->setBitrate(0);
  ASSERT_TRUE(loop.runUntil([&] { return !log.failures.empty(); }, 5.0));
  EXPECT_EQ(log.failures.front(), "Video encoding failed.");
}

TEST_F(FfmpegEncoderTest, NothingArrivesForAnEncoderThatIsGone) {
  auto encoder = open(StreamCodec::h264);
  encoder->encode(testing::solidFrame(320, 240, 50, 1.0));
  encoder->setBitrate(0);
  // Drops the last reference while a frame and a bad bitrate may still be in progress. Running the
  // loop afterwards gives any late packet or failure the chance to show up.
  encoder.reset();
  settle();
  EXPECT_TRUE(log.packets.empty());
  EXPECT_TRUE(log.failures.empty());
}

TEST_F(FfmpegEncoderTest, NoEncoderForAnImpossibleSize) {
  // Each side is 1,048,576 pixels. The error is the factory's return value, so no loop run is
  // needed.
  auto encoder =
      makeVideoEncoder(loop, 1 << 20, 1 << 20, StreamCodec::h264, log.output(), log.failure());
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().message, "Couldn’t start the H.264 encoder.");
}

TEST(SliceThreads, GrowWithTheStreamUpToFourLeavingACore) {
  struct Case {
    int width, height, cores, threads;
  };
  // The lower of two limits wins, and the result is at least 1. 1920 x 1080 wants three threads
  // and gets them on 6 or 15 cores, but on 2 cores one is left free and one remains. 2560 x 1440
  // on 4 cores gets three for the same reason. A core count of 0 also gives 1.
  for (auto c : {Case{640, 360, 6, 1}, Case{1280, 720, 6, 2}, Case{1920, 1080, 6, 3},
                 Case{1920, 1080, 15, 3}, Case{1920, 1200, 6, 4}, Case{2560, 1440, 4, 3},
                 Case{3840, 2160, 15, 4}, Case{1920, 1080, 2, 1}, Case{1920, 1080, 0, 1}}) {
    EXPECT_EQ(sliceThreadsFor(c.width, c.height, c.cores), c.threads)
        << c.width << "x" << c.height << " on " << c.cores;
  }
}

}  // namespace
}  // namespace pavo
