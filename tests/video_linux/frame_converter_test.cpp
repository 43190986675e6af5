#include "video/linux/frame_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "video_test_support.h"

namespace pavo {
namespace {

// A solid BGRX picture whose rows carry padding past their pixels, as XShm images may.
struct PaddedPicture {
  PaddedPicture(int w, int h, int red, int green, int blue)
      : width(w), height(h), stride(w * 4 + 48), bytes(std::size_t(stride) * std::size_t(h), 0xee) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* pixel = bytes.data() + std::size_t(y * stride + x * 4);
        pixel[0] = std::uint8_t(blue);
        pixel[1] = std::uint8_t(green);
        pixel[2] = std::uint8_t(red);
      }
    }
  }
  BgraPicture view() const { return {bytes.data(), stride, width, height}; }

  int width;
  int height;
  int stride;
  std::vector<std::uint8_t> bytes;
};

TEST(FrameConverter, ReadsAPaddedPictureInPlaceAtTheStreamSize) {
  struct Case {
    int width, height;  // the picture; the stream is 64 x 36
  };
  const auto colour = testing::videoRangeYCbCr(200, 40, 90);
  for (auto c : {Case{64, 36}, Case{128, 72}, Case{50, 30}}) {
    PaddedPicture picture(c.width, c.height, 200, 40, 90);
    FrameConverter converter(64, 36);
    SharedFrame frame = converter.convert(picture.view(), 3.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 36);
    EXPECT_EQ(frame->time, 3.5);
    ASSERT_EQ(frame->pixels.size(), 64u * 36 * 3 / 2);
    const std::uint8_t* uv = frame->pixels.data() + frame->lumaSize();
    for (std::size_t at : {std::size_t(0), frame->lumaSize() - 1}) {
      EXPECT_NEAR(frame->pixels[at], colour[0], 2) << c.width;
    }
    for (std::size_t at : {std::size_t(0), frame->lumaSize() / 2 - 2}) {
      EXPECT_NEAR(uv[at], colour[1], 2) << c.width;
      EXPECT_NEAR(uv[at + 1], colour[2], 2) << c.width;
    }
  }
}

TEST(FrameConverter, FramesComeBackOnceTheEncoderLetsGo) {
  PaddedPicture picture(64, 36, 10, 20, 30);
  FrameConverter converter(64, 36);
  std::vector<SharedFrame> held;
  for (std::size_t i = 0; i < FramePool::defaultCount; ++i) {
    held.push_back(converter.convert(picture.view(), double(i)));
    ASSERT_TRUE(held.back());
  }
  EXPECT_EQ(converter.convert(picture.view(), 9), nullptr) << "every frame is held";
  const VideoFrame* oldest = held.front().get();
  held.erase(held.begin());
  SharedFrame again = converter.convert(picture.view(), 10);
  EXPECT_EQ(again.get(), oldest);
  EXPECT_EQ(again->time, 10);
}

}  // namespace
}  // namespace pavo
