/*
 * Tests the path from an encoder's Annex B stream to the packets sent: annexBUnits splits the
 * stream at its start codes, and StreamPackager puts parameter sets into a format packet and
 * pictures into a length-prefixed video packet. The packager remembers the last sets, so the order
 * of package calls on one object matters. The two helpers build the input and the expected output
 * from the same units.
 */
#include "video/stream_packager.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

Bytes annexB(std::initializer_list<Bytes> units, bool longStartCodes = true) {
  Bytes out;
  for (const auto& unit : units) {
    // The extra zero turns the three-byte start code into the four-byte form.
    if (longStartCodes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

Bytes lengthPrefixed(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& unit : units) {
    // Writes a four-byte big-endian length but fills only the last byte, so units must be shorter
    // than 256 bytes.
    out.insert(out.end(), {0, 0, 0, std::uint8_t(unit.size())});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

const Bytes sps{0x67, 0x42, 0xc0, 0x1f, 0xda};
const Bytes pps{0x68, 0xce, 0x3c, 0x80};
// The single zero inside belongs to the data and has to survive the splitting.
const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes slice{0x41, 0x9a, 0x02};
const Bytes delimiter{0x09, 0xf0};

TEST(AnnexBUnits, SplitsOnBothStartCodeFormsAndDropsTrailingZeros) {
  // Two long start codes, one short one and two zeros at the end. The zeros before the second
  // start code must not end up in the first unit.
  Bytes stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 0, 0};
  auto units = annexBUnits(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 4}));
  // Bytes without a start code give no units.
  EXPECT_TRUE(annexBUnits(Bytes{1, 2, 3}).empty());
}

TEST(StreamPackager, ParameterSetsGoToFormatOnlyWhenTheyChange) {
  StreamPackager packager(StreamCodec::h264);
  // The delimiter goes into neither packet: the video holds only the picture and the format only
  // the two sets.
  auto first = packager.package(annexB({delimiter, sps, pps, idr}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->video, lengthPrefixed({idr}));
  ASSERT_TRUE(first->format);
  auto format = decodeVideoFormat(*first->format);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, (VideoFormat{sps, pps, std::nullopt}));

  auto second = packager.package(annexB({slice}, false));
  // A slice without sets is accepted here because the first call left them in the packager.
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->format);
  EXPECT_EQ(second->video, lengthPrefixed({slice}));

  auto repeated = packager.package(annexB({sps, pps, idr, slice}));
  ASSERT_TRUE(repeated);
  EXPECT_FALSE(repeated->format) << "the same sets again";
  EXPECT_EQ(repeated->video, lengthPrefixed({idr, slice}));

  Bytes newPPS{0x68, 0xce, 0x3c, 0x81};
  // One changed byte in the picture parameter set is enough for a new format, although the other
  // set is the same.
  auto changed = packager.package(annexB({sps, newPPS, idr}));
  ASSERT_TRUE(changed && changed->format);
  EXPECT_EQ(decodeVideoFormat(*changed->format)->pps, newPPS);
}

TEST(StreamPackager, HevcFormatCarriesVps) {
  const Bytes vps{0x40, 0x01, 0x0c};
  const Bytes hevcSPS{0x42, 0x01, 0x01};
  const Bytes hevcPPS{0x44, 0x01, 0xc1};
  const Bytes hevcIDR{0x26, 0x01, 0xaf};
  StreamPackager packager(StreamCodec::hevc);
  auto frame = packager.package(annexB({vps, hevcSPS, hevcPPS, hevcIDR}));
  ASSERT_TRUE(frame && frame->format);
  EXPECT_EQ(*decodeVideoFormat(*frame->format), (VideoFormat{hevcSPS, hevcPPS, vps}));
  EXPECT_EQ(frame->video, lengthPrefixed({hevcIDR}));
}

TEST(StreamPackager, RefusesFramesItCannotSend) {
  struct Case {
    const char* name;
    StreamCodec codec;
    Bytes stream;
  };
  const Case cases[] = {
      {"a frame before any parameter set", StreamCodec::h264, annexB({idr})},
      {"no picture parameter set", StreamCodec::h264, annexB({sps, idr})},
      {"an HEVC stream without vps", StreamCodec::hevc,
       annexB({{0x42, 0x01, 0x01}, {0x44, 0x01, 0xc1}, {0x26, 0x01, 0xaf}})},
      {"parameter sets but no picture", StreamCodec::h264, annexB({sps, pps})},
      {"nothing at all", StreamCodec::h264, {}},
  };
  for (const auto& c : cases) {
    // A new packager for each case, so that no parameter sets carry over from the one before.
    StreamPackager packager(c.codec);
    auto frame = packager.package(c.stream);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().message, "Video encoding failed.") << c.name;
  }
}

TEST(StreamPackager, RefusesAFrameLargerThanAVideoPacket) {
  StreamPackager packager(StreamCodec::h264);
  // The unit alone is as long as the limit, so its four-byte length prefix takes the packet over
  // it. The filler has no zeros and so cannot form a start code.
  Bytes huge(videoLimit, 0x11);
  huge[0] = 0x65;
  // Valid sets come first, so the size is the only reason left to refuse the frame.
  auto frame = packager.package(annexB({sps, pps, huge}));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message, "Video encoding failed.");
}

}  // namespace
}  // namespace pavo
