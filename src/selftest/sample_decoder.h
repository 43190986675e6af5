#pragma once

#include <functional>
#include <memory>
#include <string>

#include "selftest/frame_reader.h"
#include "wire/pavo_error.h"

namespace pavo {

// A decoder opened for one stream format; it may be used on another thread than the one that
// opened it, one call at a time.
class SampleDecoder {
 public:
  virtual ~SampleDecoder() = default;
  // The picture's size text ("1470 × 956"), or "Test decoder failed (n)." when the decoder
  // refuses the sample, or "Couldn’t decode the test frame." when it gives no picture.
  virtual Result<std::string> decode(const FrameSample& sample) = 0;
};

// Opens a decoder for a format, or fails with "Couldn’t start test decoder.".
using SampleDecoders =
    std::function<Result<std::unique_ptr<SampleDecoder>>(const DecoderFormat& format)>;

}  // namespace pavo
