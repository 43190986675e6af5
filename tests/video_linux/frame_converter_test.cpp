/*
 * Converts BGRX pictures to NV12 frames of a fixed stream size and checks the colours, the reuse
 * of frames and the partial updates. A converter draws its frames from a pool, and a frame returns
 * there when its last holder lets go. Because a returning frame still has old content, the
 * converter must bring it up to date with every change since it was last filled, which the tests
 * check by comparing with a fresh converter.
 */
#include "video/linux/frame_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video_test_support.h"

namespace pavo {
namespace {

// A solid BGRX picture whose rows carry padding past their pixels, as XShm images may.
struct PaddedPicture {
  // The 0xee filler stays in the padding, so a reader that ignores the stride picks up wrong
  // colours. A 64-pixel row has 256 bytes of pixels and a stride of 304.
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
  // Points into `bytes`, so the picture must outlive the view. An empty `changedRows` means that
  // every row may have changed.
  BgraPicture view() const { return {bytes.data(), stride, width, height, std::nullopt}; }

  int width;
  int height;
  // Must stay declared before `bytes`, whose initial size is computed from it.
  int stride;
  std::vector<std::uint8_t> bytes;
};

TEST(FrameConverter, ReadsAPaddedPictureInPlaceAtTheStreamSize) {
  struct Case {
    int width, height;  // the picture; the stream is 64 x 36
  };
  const auto colour = testing::videoRangeYCbCr(200, 40, 90);
  // Covers the same size, shrinking by half, and enlarging from a picture of a slightly different
  // shape.
  for (auto c : {Case{64, 36}, Case{128, 72}, Case{50, 30}}) {
    PaddedPicture picture(c.width, c.height, 200, 40, 90);
    FrameConverter converter(64, 36);
    SharedFrame frame = converter.convert(picture.view(), 3.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 36);
    EXPECT_EQ(frame->time, 3.5);
    // 2304 luma bytes are followed by 1152 bytes of interleaved Cb and Cr, at half resolution both
    // ways.
    ASSERT_EQ(frame->pixels.size(), 64u * 36 * 3 / 2);
    const std::uint8_t* uv = frame->pixels.data() + frame->lumaSize();
    for (std::size_t at : {std::size_t(0), frame->lumaSize() - 1}) {
      EXPECT_NEAR(frame->pixels[at], colour[0], 2) << c.width;
    }
    // Checks the first and last chroma pairs; the last starts at 1152 - 2 = 1150. The far corner
    // is where a wrong stride or scale would show.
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
  // With the pool used up, the converter returns null at once and does not wait or allocate.
  EXPECT_EQ(converter.convert(picture.view(), 9), nullptr) << "every frame is held";
  // A plain pointer, kept for comparison, that does not hold the frame back from the pool.
  const VideoFrame* oldest = held.front().get();
  held.erase(held.begin());
  SharedFrame again = converter.convert(picture.view(), 10);
  EXPECT_EQ(again.get(), oldest);
  EXPECT_EQ(again->time, 10);
}

// A pooled frame comes back holding the picture it had; it must come out as the picture now,
// whichever changes it missed while the encoder held it.
TEST(FrameConverter, OnlyTheChangedRowsAreConvertedAgain) {
  PaddedPicture picture(64, 36, 10, 20, 30);
  // Sets the pixels of rows `top` up to but not including `bottom`, and leaves the padding alone.
  auto paint = [&](int top, int bottom, std::uint8_t value) {
    for (int y = top; y < bottom; ++y) {
      std::fill_n(picture.bytes.begin() + std::ptrdiff_t(y * picture.stride), 64 * 4, value);
    }
  };
  // The reference result: a new converter has no earlier frame to build on, so it must convert the
  // whole picture.
  auto whole = [&] {
    FrameConverter fresh(64, 36);
    return fresh.convert(picture.view(), 0)->pixels;
  };
  FrameConverter converter(64, 36);
  std::vector<SharedFrame> held{converter.convert(picture.view(), 0)};
  struct Change {
    int top, bottom;
    // The odd edges matter because one chroma row covers two luma rows: changing row 21 alone also
    // affects the chroma it shares with row 20. The last change overlaps two earlier ones.
    std::uint8_t value;
  } changes[] = {{10, 15, 200}, {21, 22, 90}, {0, 2, 255}, {30, 36, 0}, {14, 23, 60}};
  for (const Change& c : changes) {
    paint(c.top, c.bottom, c.value);
    BgraPicture view = picture.view();
    view.changedRows = RowSpan{c.top, c.bottom};
    held.push_back(converter.convert(view, 0));
    ASSERT_TRUE(held.back());
    EXPECT_TRUE(held.back()->pixels == whole()) << "rows " << c.top << " to " << c.bottom;
    // Keeps two frames in use, so a released frame has missed changes. The first one is let go
    // after the second change; if it is reused for the third, rows 10 to 15 and 21 to 22 must be
    // brought in along with rows 0 to 2.
    if (held.size() > 2) held.erase(held.begin());
  }
  // A change it is not told of stays out: only the rows said to have changed are read.
  paint(0, 36, 128);
  BgraPicture view = picture.view();
  view.changedRows = RowSpan{4, 6};
  held.clear();
  SharedFrame partial = converter.convert(view, 0);
  EXPECT_FALSE(partial->pixels == whole());
  // Index 64 * 4 is the first luma sample of row 4, which lies inside the reported span.
  EXPECT_EQ(partial->pixels[64 * 4], whole()[64 * 4]);
}

TEST(RowSpans, UniteTakesBothAndNoneMeansEveryRow) {
  // The result is one span covering both, so the untouched rows 5 to 10 are included. An empty
  // span such as {7, 7} adds nothing, while no span at all stands for every row and wins over any
  // other.
  EXPECT_EQ(unite(RowSpan{3, 5}, RowSpan{10, 12}), (RowSpan{3, 12}));
  EXPECT_EQ(unite(RowSpan{}, RowSpan{10, 12}), (RowSpan{10, 12}));
  EXPECT_EQ(unite(RowSpan{3, 5}, RowSpan{7, 7}), (RowSpan{3, 5}));
  EXPECT_EQ(unite(std::nullopt, RowSpan{10, 12}), std::nullopt);
  EXPECT_EQ(unite(RowSpan{}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace pavo
