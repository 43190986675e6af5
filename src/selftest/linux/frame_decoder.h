#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "selftest/frame_reader.h"
#include "wire/pavo_error.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace pavo {

// A decoded picture, kept as planar 4:2:0 so a caller can look at its pixels.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  Bytes luma;      // width * height
  Bytes chromaCb;  // (width / 2) * (height / 2)
  Bytes chromaCr;

  // Y, Cb, Cr at a pixel.
  std::array<std::uint8_t, 3> sample(int x, int y) const;
  // "1920 × 1080".
  std::string sizeText() const;
};

// A libavcodec H.264 or HEVC decoder for the self-test, opened for one format.
class FrameDecoder {
 public:
  // Fails with "Couldn’t start test decoder.".
  static Result<std::unique_ptr<FrameDecoder>> open(const DecoderFormat& format);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Fails with "Test decoder failed (n)." when the decoder refuses the sample, and with
  // "Couldn’t decode the test frame." when it produces no picture.
  Result<DecodedPicture> decode(const FrameSample& sample);

 private:
  FrameDecoder() = default;
  bool receive();

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace pavo
