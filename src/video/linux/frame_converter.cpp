#include "video/linux/frame_converter.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

namespace pavo {

namespace {

// Rows per strip: small enough that a strip's chroma stays in cache between the two passes.
constexpr int stripRows = 32;

}  // namespace

FrameConverter::FrameConverter(int width, int height)
    : width_(width),
      height_(height),
      pool_(width, height),
      chroma_(std::size_t(width / 2) * std::size_t(stripRows / 2) * 2) {}

SharedFrame FrameConverter::convert(const BgraPicture& picture, double time) {
  auto frame = pool_.acquire();
  if (!frame) return nullptr;
  BgraPicture source = picture;
  if (picture.width != width_ || picture.height != height_) {
    scaled_.resize(std::size_t(width_) * std::size_t(height_) * 4);
    libyuv::ARGBScale(picture.pixels, picture.stride, picture.width, picture.height, scaled_.data(),
                      width_ * 4, width_, height_, libyuv::kFilterBilinear);
    source = {scaled_.data(), width_ * 4, width_, height_};
  }
  toNV12(source, *frame);
  frame->time = time;
  return frame;
}

// libyuv's own ARGBToNV12 allocates a row buffer on every call; I420 by strips, with the chroma
// interleaved afterwards, needs none.
void FrameConverter::toNV12(const BgraPicture& picture, VideoFrame& frame) {
  const int half = width_ / 2;
  std::uint8_t* u = chroma_.data();
  std::uint8_t* v = u + std::size_t(half) * (stripRows / 2);
  std::uint8_t* luma = frame.pixels.data();
  std::uint8_t* uv = luma + frame.lumaSize();
  for (int top = 0; top < height_; top += stripRows) {
    const int rows = std::min(stripRows, height_ - top);
    libyuv::ARGBToI420(picture.pixels + std::ptrdiff_t(picture.stride) * top, picture.stride,
                       luma + std::ptrdiff_t(width_) * top, width_, u, half, v, half, width_, rows);
    libyuv::MergeUVPlane(u, half, v, half, uv + std::ptrdiff_t(width_) * (top / 2), width_, half,
                         rows / 2);
  }
}

}  // namespace pavo
