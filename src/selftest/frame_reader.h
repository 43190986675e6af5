#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "wire/control.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// A decoder's description of the stream: the codec and its configuration record (avcC for
// H.264, hvcC for HEVC), with 4-byte NAL unit lengths.
struct DecoderFormat {
  StreamCodec codec = StreamCodec::h264;
  Bytes configuration;
  bool operator==(const DecoderFormat&) const = default;
};

// One frame ready for a decoder: the `video` payload unchanged, its presentation time
// (`index` / 60 s) and the format it belongs to. Shown as soon as it is decoded.
struct FrameSample {
  std::shared_ptr<const DecoderFormat> format;
  Bytes data;
  std::int64_t time = 0;  // in units of 1/60 s
  static constexpr int timescale = 60;
  bool displayImmediately = true;
};

// The receiving end of the video stream in the program's own self-tests: `format` payloads
// become a decoder format, `video` payloads samples. Main thread only.
class FrameReader {
 public:
  void reset();
  // Fails with the JSON reader's error, "Missing video format." or "Unsupported video format.";
  // the current format stays as it was.
  Result<void> readFormat(std::span<const std::uint8_t> payload);
  // Fails with "Expected a video format first." or "Invalid frame.".
  Result<FrameSample> sampleBuffer(std::span<const std::uint8_t> payload);

  const std::shared_ptr<const DecoderFormat>& format() const { return format_; }
  std::int64_t index() const { return index_; }

 private:
  std::shared_ptr<const DecoderFormat> format_;
  std::int64_t index_ = 0;
};

// The configuration records, from parameter sets (NAL header included, no start code).
// None when the sets are too short to describe a stream.
std::optional<Bytes> avcConfiguration(const Bytes& sps, const Bytes& pps);
std::optional<Bytes> hvcConfiguration(const Bytes& vps, const Bytes& sps, const Bytes& pps);

}  // namespace pavo
