#pragma once

#include <cstdint>
#include <vector>

#include "video/video_frame.h"

namespace pavo {

// Scales a BGRA picture to the stream size and turns it into NV12 (BT.601 video range) with
// libyuv. Keeps its scaling buffer between frames.
class FrameConverter {
 public:
  FrameConverter(int width, int height) : width_(width), height_(height) {}

  SharedFrame convert(const std::vector<std::uint8_t>& bgra, int sourceWidth, int sourceHeight,
                      double time);

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> scaled_;
};

}  // namespace pavo
