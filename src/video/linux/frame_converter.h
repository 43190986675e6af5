#pragma once

#include <cstdint>
#include <vector>

#include "video/video_frame.h"

namespace pavo {

// A BGRA picture (bytes B, G, R, X per pixel) read where it lies: an XShm image, a mapped
// buffer. Not owned.
struct BgraPicture {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;  // bytes per row
  int width = 0;
  int height = 0;
};

// Turns BGRA pictures into NV12 frames (BT.601 video range) of the stream size with libyuv,
// scaling when the picture's size differs. Frames come from a pool of its own and the scratch
// buffers are kept, so converting a picture of the stream size allocates nothing.
class FrameConverter {
 public:
  FrameConverter(int width, int height);

  // The picture as a frame stamped with `time`; null while every pooled frame is still held
  // downstream (the caller converts again later).
  SharedFrame convert(const BgraPicture& picture, double time);

 private:
  void toNV12(const BgraPicture& picture, VideoFrame& frame);

  int width_;
  int height_;
  FramePool pool_;
  std::vector<std::uint8_t> scaled_;  // the picture at the stream size, when sizes differ
  std::vector<std::uint8_t> chroma_;  // the U and V rows of one strip
};

}  // namespace pavo
