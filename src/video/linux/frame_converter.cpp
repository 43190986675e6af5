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

std::optional<RowSpan> unite(std::optional<RowSpan> a, std::optional<RowSpan> b) {
  if (!a || !b) return std::nullopt;
  if (a->empty()) return b;
  if (b->empty()) return a;
  return RowSpan{std::min(a->top, b->top), std::max(a->bottom, b->bottom)};
}

FrameConverter::FrameConverter(int width, int height)
    : width_(width),
      height_(height),
      pool_(width, height),
      chroma_(std::size_t(width / 2) * std::size_t(stripRows / 2) * 2) {
  stale_.reserve(FramePool::defaultCount);
}

SharedFrame FrameConverter::convert(const BgraPicture& picture, double time) {
  const bool scaled = picture.width != width_ || picture.height != height_;
  // Every frame lacks the changed rows, also those the encoder still holds: they are filled
  // again later. Scaling spreads a row's change, so a scaled picture counts as all changed.
  const std::optional<RowSpan> changed = scaled ? std::nullopt : picture.changedRows;
  for (Stale& entry : stale_) entry.rows = unite(entry.rows, changed);
  auto frame = pool_.acquire();
  if (!frame) return nullptr;
  BgraPicture source = picture;
  if (scaled) {
    scaled_.resize(std::size_t(width_) * std::size_t(height_) * 4);
    libyuv::ARGBScale(picture.pixels, picture.stride, picture.width, picture.height, scaled_.data(),
                      width_ * 4, width_, height_, libyuv::kFilterBilinear);
    source = {scaled_.data(), width_ * 4, width_, height_, std::nullopt};
  }
  std::optional<RowSpan>& stale = staleRowsOf(frame.get());
  toNV12(source, stale.value_or(RowSpan{0, height_}), *frame);
  stale = RowSpan{};
  frame->time = time;
  return frame;
}

// A frame the pool has just made lacks every row.
std::optional<RowSpan>& FrameConverter::staleRowsOf(const VideoFrame* frame) {
  for (Stale& entry : stale_) {
    if (entry.frame == frame) return entry.rows;
  }
  return stale_.emplace_back(Stale{frame, std::nullopt}).rows;
}

// libyuv's own ARGBToNV12 allocates a row buffer on every call; I420 by strips, with the chroma
// interleaved afterwards, needs none. Rows go in pairs, as the chroma rows do.
void FrameConverter::toNV12(const BgraPicture& picture, RowSpan rows, VideoFrame& frame) {
  const int first = std::clamp(rows.top, 0, height_) & ~1;
  const int end = std::min(height_, (std::clamp(rows.bottom, 0, height_) + 1) & ~1);
  const int half = width_ / 2;
  std::uint8_t* u = chroma_.data();
  std::uint8_t* v = u + std::size_t(half) * (stripRows / 2);
  std::uint8_t* luma = frame.pixels.data();
  std::uint8_t* uv = luma + frame.lumaSize();
  for (int top = first; top < end; top += stripRows) {
    const int count = std::min(stripRows, end - top);
    libyuv::ARGBToI420(picture.pixels + std::ptrdiff_t(picture.stride) * top, picture.stride,
                       luma + std::ptrdiff_t(width_) * top, width_, u, half, v, half, width_,
                       count);
    libyuv::MergeUVPlane(u, half, v, half, uv + std::ptrdiff_t(width_) * (top / 2), width_, half,
                         count / 2);
  }
}

}  // namespace pavo
