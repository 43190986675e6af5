/*
 * Checks two sizing calculations against tables of expected results. The first turns a display's
 * size, a scale and the detail flag into the pixel size of a video stream. The second turns a
 * requested width and height into a logical display size, or into nothing when the request is out
 * of range. Both are called as plain functions with no state between calls, so rows can be added
 * or reordered freely.
 */
#include "video/stream_sizing.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

struct StreamCase {
  StreamScale scale;
  bool detail;
  double width, height;
  PixelSize expected;
};

// A result keeps the display's shape within a limit and comes out even: at medium, 982 x 1536 /
// 1512 is 997.6 and the row expects 996. Small displays stop at twice their own size, so 800 x 600
// gives 1600 x 1200 and not 1920 x 1440.
TEST(StreamSizing, StreamSizeTable) {
  const StreamCase cases[] = {
      {StreamScale::high, false, 1512, 982, {1920, 1246}},
      {StreamScale::high, true, 1512, 982, {3024, 1964}},
      {StreamScale::medium, false, 1512, 982, {1536, 996}},
      {StreamScale::low, false, 1512, 982, {1152, 748}},
      {StreamScale::medium, true, 1512, 982, {1536, 996}},
      {StreamScale::high, false, 1920, 1080, {1920, 1080}},
      {StreamScale::high, true, 1920, 1080, {3072, 1728}},
      {StreamScale::high, false, 1440, 900, {1920, 1200}},
      {StreamScale::high, true, 1440, 900, {2880, 1800}},
      {StreamScale::high, false, 2560, 1440, {1920, 1080}},
      {StreamScale::high, false, 1080, 1920, {1080, 1920}},
      {StreamScale::high, false, 800, 600, {1600, 1200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamSize(c.scale, c.detail, c.width, c.height), c.expected)
        << wireString(c.scale) << " detail " << c.detail << " " << c.width << "x" << c.height;
  }
}

// The last argument lowers the cap to the display's own pixels, but the limit of the scale still
// holds: 2560 x 1440 drops to 1920 x 1080.
TEST(StreamSizing, OnePixelPerPointNeverExceedsTheDisplay) {
  EXPECT_EQ(streamSize(StreamScale::high, false, 800, 600, 1), (PixelSize{800, 600}));
  EXPECT_EQ(streamSize(StreamScale::high, true, 1512, 982, 1), (PixelSize{1512, 982}));
  EXPECT_EQ(streamSize(StreamScale::high, false, 2560, 1440, 1), (PixelSize{1920, 1080}));
  EXPECT_EQ(streamSize(StreamScale::low, false, 1366, 767, 1), (PixelSize{1152, 646}));
}

struct LogicalCase {
  int width, height;
  std::optional<LogicalSize> expected;
};

// Both sides must lie within 200 to 8192, ends included. Shape is not always kept: 2000 x 200
// becomes 1920 x 768.
TEST(StreamSizing, LogicalSizeTable) {
  const LogicalCase cases[] = {
      {199, 500, std::nullopt},
      {500, 8193, std::nullopt},
      {8193, 500, std::nullopt},
      {500, 199, std::nullopt},
      {200, 200, LogicalSize{800, 800}},
      {390, 844, LogicalSize{800, 1600}},
      {844, 390, LogicalSize{1386, 640}},
      {1024, 1366, LogicalSize{1440, 1920}},
      {1366, 1024, LogicalSize{1920, 1440}},
      {820, 1180, LogicalSize{1230, 1770}},
      {2000, 200, LogicalSize{1920, 768}},
      {8192, 8192, LogicalSize{1920, 1920}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logicalSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace pavo
