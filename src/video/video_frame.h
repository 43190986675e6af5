#pragma once

#include <memory>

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

}  // namespace pavo
