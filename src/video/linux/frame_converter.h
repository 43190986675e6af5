#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "video/video_frame.h"

namespace pavo {

// Rows [top, bottom) of a picture; empty when bottom <= top.
struct RowSpan {
  int top = 0;
  int bottom = 0;

  bool empty() const { return bottom <= top; }
  bool operator==(const RowSpan&) const = default;
};

// The rows of both; none stands for every row and takes in any other.
std::optional<RowSpan> unite(std::optional<RowSpan> a, std::optional<RowSpan> b);

// A BGRA picture (bytes B, G, R, X per pixel) read where it lies: an XShm image, a mapped
// buffer. Not owned.
struct BgraPicture {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;  // bytes per row
  int width = 0;
  int height = 0;
  // The rows that may differ from the picture of this size handed over before; none: any row.
  std::optional<RowSpan> changedRows;
};

// Turns BGRA pictures into NV12 frames (BT.601 video range) of the stream size with libyuv,
// scaling when the picture's size differs. Frames come from a pool of its own and the scratch
// buffers are kept, so converting a picture of the stream size allocates nothing. A pooled
// frame comes back holding an older picture: only the rows changed since it was filled are
// converted again, which for a typed letter is a few rows of a screen.
class FrameConverter {
 public:
  FrameConverter(int width, int height);

  // The picture as a frame stamped with `time`; null while every pooled frame is still held
  // downstream (the caller converts again later).
  SharedFrame convert(const BgraPicture& picture, double time);

 private:
  // The rows a pooled frame lacks of the current picture; none: all of them.
  struct Stale {
    const VideoFrame* frame;
    std::optional<RowSpan> rows;
  };
  std::optional<RowSpan>& staleRowsOf(const VideoFrame* frame);
  void toNV12(const BgraPicture& picture, RowSpan rows, VideoFrame& frame);

  int width_;
  int height_;
  FramePool pool_;
  std::vector<Stale> stale_;
  std::vector<std::uint8_t> scaled_;  // the picture at the stream size, when sizes differ
  std::vector<std::uint8_t> chroma_;  // the U and V rows of one strip
};

}  // namespace pavo
