#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "wire/packet.h"

namespace pavo {

// One captured picture in the encoders' native form: NV12 (4:2:0, bi-planar, video range).
// `pixels` holds the luma plane (`width` bytes per row) followed by the interleaved CbCr plane
// (`width` bytes per row, `height` / 2 rows). Width and height are even.
struct VideoFrame {
  int width = 0;
  int height = 0;
  Bytes pixels;
  double time = 0;  // presentation time: system uptime in seconds

  std::size_t lumaSize() const { return std::size_t(width) * std::size_t(height); }
};

using SharedFrame = std::shared_ptr<const VideoFrame>;

// A few frames of one size that one producer fills again and again: a frame is free once every
// consumer has dropped its reference. Frames are made on first need and then only reused, so a
// capture in steady state allocates nothing. Used by the producer's thread only.
class FramePool {
 public:
  // The encoder holds at most two frames in flight and one waiting; the fourth is being filled.
  static constexpr std::size_t defaultCount = 4;

  FramePool(int width, int height, std::size_t count = defaultCount)
      : width_(width), height_(height), frames_(count) {}

  // A frame nobody else holds, of the pool's size, its pixels left as they were; null while
  // every frame is still held downstream.
  std::shared_ptr<VideoFrame> acquire() {
    for (auto& frame : frames_) {
      if (!frame) {
        frame = std::make_shared<VideoFrame>();
        frame->width = width_;
        frame->height = height_;
        frame->pixels.resize(frame->lumaSize() * 3 / 2);
        return frame;
      }
      // The copy's increment reads the consumer's last decrement (both acquire-release), so
      // its reads of the pixels happen before the producer writes them again.
      if (frame.use_count() == 1) return frame;
    }
    return nullptr;
  }

 private:
  int width_;
  int height_;
  std::vector<std::shared_ptr<VideoFrame>> frames_;
};

}  // namespace pavo
