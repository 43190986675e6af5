/*
 * Checks how FrameReader turns a JSON video format into a decoder configuration and then stamps
 * the frames that follow. The tests feed readFormat with payloads made by formatPayload and
 * compare the resulting records byte by byte, then pass frames to sampleBuffer. The reader carries
 * state between calls, namely the current format and a running frame index, so several tests pin
 * down what a failed call, a new format or reset() does to each.
 */
#include "selftest/frame_reader.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

const Bytes sps{0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01};
const Bytes pps{0x68, 0xce, 0x3c, 0x80};
// An HEVC SPS: header, then vps id / sub-layers, then 12 bytes of profile, tier and level.
const Bytes hevcSPS{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5d, 0xa0};
const Bytes hevcPPS{0x44, 0x01, 0xc1, 0x72};
const Bytes vps{0x40, 0x01, 0x0c, 0x01};

// Takes the sets in the order sps, pps, vps, unlike hvcConfiguration, which wants the vps first.
// The result is dereferenced unchecked, so the format must be encodable; sets that are too short
// still encode and are refused only on reading.
Bytes formatPayload(const VideoFormat& format) {
  return *encodeVideoFormat(format);
}

TEST(FrameReader, H264FormatBecomesAnAvcConfiguration) {
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(formatPayload({sps, pps, std::nullopt})));
  ASSERT_TRUE(reader.format());
  EXPECT_EQ(reader.format()->codec, StreamCodec::h264);
  const Bytes& record = reader.format()->configuration;
  // Bytes 1 to 3 repeat the profile, compatibility and level bytes of the SPS. The low two bits of
  // 0xff give 4-byte lengths (3 + 1), the low five bits of 0xe1 give one SPS, and 0, 6 is its size
  // in two bytes.
  Bytes expected{1, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0, 6};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {1, 0, 4});
  expected.insert(expected.end(), pps.begin(), pps.end());
  EXPECT_EQ(record, expected);
}

TEST(FrameReader, HevcFormatBecomesAnHvcConfiguration) {
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(formatPayload({hevcSPS, hevcPPS, vps})));
  EXPECT_EQ(reader.format()->codec, StreamCodec::hevc);
  const Bytes& record = reader.format()->configuration;
  ASSERT_GT(record.size(), 23u);
  // Profile space/tier/profile 0x01 and level 0x5d, read past the emulation prevention bytes.
  EXPECT_EQ(record[1], 0x01);
  // Copied with its 0x03 escape bytes still in, the profile block would put 0x00 at this index
  // instead of 0x5d.
  EXPECT_EQ(record[12], 0x5d);
  EXPECT_EQ(record[21] & 3, 3) << "4-byte NAL unit lengths";
  EXPECT_EQ(record[22], 3) << "three arrays: vps, sps, pps";
  // The top bit marks the array as complete and 32 is the NAL type of a VPS, which is also what
  // its first byte gives: 0x40 >> 1 = 32.
  EXPECT_EQ(record[23], 0x80 | 32);
}

TEST(FrameReader, ConfigurationRecordsNeedEveryParameterSet) {
  EXPECT_FALSE(hvcConfiguration({}, hevcSPS, hevcPPS));
  EXPECT_FALSE(hvcConfiguration(vps, hevcSPS, {}));
  EXPECT_FALSE(avcConfiguration(sps, {}));
  EXPECT_TRUE(hvcConfiguration(vps, hevcSPS, hevcPPS));
}

TEST(FrameReader, RefusesFormatsItCannotUse) {
  struct Case {
    const char* name;
    Bytes payload;
    std::string error;
  };
  const Case cases[] = {
      {"a 3-byte sps", formatPayload({{0x67, 0x42, 0xc0}, pps, std::nullopt}),
       "Missing video format."},
      {"a 1-byte pps", formatPayload({sps, {0x68}, std::nullopt}), "Missing video format."},
      {"a 2-byte vps, without falling back to H.264", formatPayload({sps, pps, Bytes{0x40, 0x01}}),
       "Unsupported video format."},
      {"an HEVC sps too short for its profile", formatPayload({{0x42, 0x01, 0x01, 0x01}, pps, vps}),
       "Unsupported video format."},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    // A good format is loaded first, so that the last check can tell a kept format from one that
    // was cleared or replaced.
    ASSERT_TRUE(reader.readFormat(formatPayload({sps, pps, std::nullopt})));
    auto before = reader.format();
    auto result = reader.readFormat(c.payload);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(reader.format(), before) << c.name << ": the format stays";
  }
}

TEST(FrameReader, MalformedJsonFailsWithTheJsonReadersError) {
  FrameReader reader;
  Bytes junk{'{', 'x'};
  auto result = reader.readFormat(junk);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), decodeVideoFormat(junk).error());
}

TEST(FrameReader, VideoBeforeFormatFails) {
  FrameReader reader;
  auto sample = reader.sampleBuffer(Bytes{0, 0, 0, 1, 0x65});
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error().message, "Expected a video format first.");
}

TEST(FrameReader, SamplesCountInSixtiethsAndKeepCountingAcrossFormats) {
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(formatPayload({sps, pps, std::nullopt})));
  // One NAL unit behind its 4-byte length: 0, 0, 0, 2 announces the two bytes that follow.
  const Bytes payload{0, 0, 0, 2, 0x65, 0x88};
  for (std::int64_t expected : {0, 1, 2}) {
    auto sample = reader.sampleBuffer(payload);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->time, expected);
    EXPECT_EQ(sample->timescale, 60);
    EXPECT_EQ(sample->data, payload) << "passed on unchanged";
    EXPECT_TRUE(sample->displayImmediately);
    EXPECT_EQ(sample->format, reader.format());
  }
  ASSERT_TRUE(reader.readFormat(formatPayload({hevcSPS, hevcPPS, vps})));
  // The count goes on from the three H.264 samples (0, 1, 2); a format change does not restart it,
  // but reset() does.
  EXPECT_EQ(reader.sampleBuffer(payload)->time, 3);
  reader.reset();
  EXPECT_FALSE(reader.format());
  EXPECT_EQ(reader.index(), 0);
}

TEST(FrameReader, AnEmptyFrameIsInvalidAndStillCounts) {
  FrameReader reader;
  ASSERT_TRUE(reader.readFormat(formatPayload({sps, pps, std::nullopt})));
  auto sample = reader.sampleBuffer({});
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error().message, "Invalid frame.");
  // The refused frame has used up index 0, so the next frame would be stamped 1.
  EXPECT_EQ(reader.index(), 1);
  EXPECT_TRUE(reader.format());
}

}  // namespace
}  // namespace pavo
