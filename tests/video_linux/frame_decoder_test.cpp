/*
 * Runs encoded video through a reader and a decoder and checks the size of the picture or the
 * error. The reader must be given a format first; it then turns each video payload into a sample
 * that carries that format, and the decoder is opened from the sample's format. One stream comes
 * from the project's own encoder, the other from an external ffmpeg whose output is repackaged
 * first.
 */
#include "selftest/linux/frame_decoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/child_process.h"
#include "support/virtual_main_loop.h"
#include "video/stream_packager.h"
#include "video_test_support.h"

namespace pavo {
namespace {

// The first format and video payloads of a real 320x240 stream.
struct EncodedStream {
  Bytes format;
  Bytes video;
};

// Uses EXPECT because fatal assertions need a function returning void. The payloads are copied
// out, so they outlive the encoder, the loop and the log.
EncodedStream encodeOneFrame() {
  testing::VirtualMainLoop loop;
  testing::PacketLog log;
  auto encoder = makeVideoEncoder(loop, 320, 240, StreamCodec::h264, log.output(), log.failure());
  EXPECT_TRUE(encoder);
  (*encoder)->encode(testing::solidFrame(320, 240, 120, 1.0));
  EXPECT_TRUE(loop.runUntil([&] { return log.videoCount() == 1; }));
  // The format precedes the first video packet, which fixes these two positions.
  return {log.packets.at(0).data, log.packets.at(1).data};
}

TEST(FrameDecoder, DecodesASampleToItsPixelSize) {
  auto stream = encodeOneFrame();
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(stream.format));
  auto sample = reader.sampleBuffer(stream.video);
  ASSERT_TRUE(sample);
  auto decoder = FrameDecoder::open(*sample->format);
  ASSERT_TRUE(decoder) << decoder.error().message;
  auto picture = (*decoder)->decode(*sample);
  ASSERT_TRUE(picture) << picture.error().message;
  EXPECT_EQ(picture->sizeText(), "320 × 240");
}

// The payload is well framed: it declares four bytes and has four, and its 0x65 header claims an
// IDR slice. The error therefore has to come from `decode`, not from the reader or from opening
// the decoder.
TEST(FrameDecoder, AMalformedFrameIsTheDecodersFailure) {
  auto stream = encodeOneFrame();
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(stream.format));
  // Length-prefixed, but not a picture: the reader passes it on, the decoder refuses it.
  auto sample = reader.sampleBuffer(Bytes{0, 0, 0, 4, 0x65, 0xff, 0xff, 0xff});
  ASSERT_TRUE(sample);
  auto decoder = FrameDecoder::open(*sample->format);
  ASSERT_TRUE(decoder);
  auto picture = (*decoder)->decode(*sample);
  ASSERT_FALSE(picture);
  const std::string& message = picture.error().message;
  // Either message is accepted, and the second is matched by its beginning because the detail
  // after it may vary.
  EXPECT_TRUE(message == "Couldn’t decode the test frame." ||
              message.rfind("Test decoder failed (", 0) == 0)
      << message;
}

// No HEVC encoder runs here, so an outside one (ffmpeg with libx265) makes the stream; its
// parameter sets travel as the host would send them.
TEST(FrameDecoder, ReadsAnHevcStreamFromAnOutsideEncoder) {
  // A writable array, since mkstemp replaces the Xs with the name it chose.
  char path[] = "/tmp/pavo-hevc-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is needed: ffmpeg opens the file itself, and `-y` lets it overwrite the empty
  // one.
  close(fd);
  testing::ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=red:s=352x288", "-frames:v", "1", "-c:v", "libx265",
                                "-x265-params", "log-level=none", "-f", "hevc", path});
  ASSERT_EQ(ffmpeg.wait(30), 0) << ffmpeg.output();
  std::ifstream file(path, std::ios::binary);
  Bytes annexB((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path);

  // ffmpeg writes units separated by start codes, while the reader expects a separate format and
  // length-prefixed units. The packager makes that conversion.
  StreamPackager packager(StreamCodec::hevc);
  auto packaged = packager.package(annexB);
  // Both are required, as a result without a format would leave the reader nothing to start from.
  ASSERT_TRUE(packaged && packaged->format);
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(*packaged->format));
  EXPECT_EQ(reader.format()->codec, StreamCodec::hevc);
  auto sample = reader.sampleBuffer(packaged->video);
  ASSERT_TRUE(sample);
  auto decoder = FrameDecoder::open(*sample->format);
  ASSERT_TRUE(decoder) << decoder.error().message;
  auto picture = (*decoder)->decode(*sample);
  ASSERT_TRUE(picture) << picture.error().message;
  EXPECT_EQ(picture->sizeText(), "352 × 288");
}

}  // namespace
}  // namespace pavo
