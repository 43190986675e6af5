#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/control.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// The NAL units of an Annex-B byte stream (start codes and trailing zero bytes removed).
std::vector<std::span<const std::uint8_t>> annexBUnits(std::span<const std::uint8_t> stream);

// What one encoded frame becomes on the wire.
struct PackagedFrame {
  std::optional<Bytes> format;  // `format` payload, only when the parameter sets changed
  Bytes video;                  // `video` payload: 4-byte big-endian lengths, no start codes
  bool operator==(const PackagedFrame&) const = default;
};

// Turns an encoder's Annex-B output into `format` and `video` payloads: parameter sets move
// into `format` (sent before the first frame and whenever they change), access unit
// delimiters are dropped, every other NAL unit goes into `video`.
class StreamPackager {
 public:
  explicit StreamPackager(StreamCodec codec) : codec_(codec) {}

  // Fails with "Video encoding failed." when a parameter set is still missing or the frame is
  // empty or larger than a `video` packet may be.
  Result<PackagedFrame> package(std::span<const std::uint8_t> annexB);

 private:
  enum class Role { vps, sps, pps, delimiter, frameData };
  Role roleOf(std::span<const std::uint8_t> unit) const;

  StreamCodec codec_;
  VideoFormat current_;
  std::optional<VideoFormat> lastFormat_;
};

}  // namespace pavo
