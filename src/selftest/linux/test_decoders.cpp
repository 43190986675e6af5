/*
 * Fits the libavcodec frame decoder to the interface the host check uses. libavSampleDecoders()
 * returns a function that opens and wraps a decoder for a given format, and makeHostCheckFactory()
 * hands that function to the host check, which needs no libavcodec code of its own.
 */
#include "selftest/linux/test_decoders.h"

#include <utility>

#include "selftest/host_check.h"
#include "selftest/linux/frame_decoder.h"

namespace pavo {
namespace {

class LibavSampleDecoder final : public SampleDecoder {
 public:
  explicit LibavSampleDecoder(std::unique_ptr<FrameDecoder> decoder)
      : decoder_(std::move(decoder)) {}

  Result<std::string> decode(const FrameSample& sample) override {
    auto picture = decoder_->decode(sample);
    if (!picture) return picture.error();
    // The pixels are dropped here; the caller gets only the size as text.
    return picture->sizeText();
  }

 private:
  std::unique_ptr<FrameDecoder> decoder_;
};

}  // namespace

SampleDecoders libavSampleDecoders() {
  return [](const DecoderFormat& format) -> Result<std::unique_ptr<SampleDecoder>> {
    auto decoder = FrameDecoder::open(format);
    if (!decoder) return decoder.error();
    return std::unique_ptr<SampleDecoder>(new LibavSampleDecoder(std::move(*decoder)));
  };
}

SelfTestFactory makeHostCheckFactory(MainLoop& loop, TransportContext& transport,
                                     std::uint16_t port) {
  return hostCheckFactory(loop, transport, port, libavSampleDecoders());
}

}  // namespace pavo
