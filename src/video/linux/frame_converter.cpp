#include "video/linux/frame_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace pavo {

SharedFrame FrameConverter::convert(const std::vector<std::uint8_t>& bgra, int sourceWidth,
                                    int sourceHeight, double time) {
  const std::uint8_t* source = bgra.data();
  int stride = sourceWidth * 4;
  if (sourceWidth != width_ || sourceHeight != height_) {
    scaled_.resize(std::size_t(width_) * std::size_t(height_) * 4);
    libyuv::ARGBScale(source, stride, sourceWidth, sourceHeight, scaled_.data(), width_ * 4, width_,
                      height_, libyuv::kFilterBilinear);
    source = scaled_.data();
    stride = width_ * 4;
  }
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width_;
  frame->height = height_;
  frame->time = time;
  frame->pixels.resize(frame->lumaSize() * 3 / 2);
  libyuv::ARGBToNV12(source, stride, frame->pixels.data(), width_,
                     frame->pixels.data() + frame->lumaSize(), width_, width_, height_);
  return frame;
}

}  // namespace pavo
