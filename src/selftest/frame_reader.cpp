#include "selftest/frame_reader.h"

#include <utility>

namespace pavo {

namespace {

void append16(Bytes& out, std::size_t value) {
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

// The payload bytes of a NAL unit after its header, emulation prevention bytes removed.
Bytes rbsp(const Bytes& unit, std::size_t headerLength) {
  Bytes out;
  int zeros = 0;
  for (std::size_t i = headerLength; i < unit.size(); ++i) {
    if (zeros >= 2 && unit[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
    out.push_back(unit[i]);
  }
  return out;
}

constexpr std::size_t parameterSetLimit = 0xffff;

}  // namespace

std::optional<Bytes> avcConfiguration(const Bytes& sps, const Bytes& pps) {
  if (sps.size() < 4 || pps.empty() || sps.size() > parameterSetLimit ||
      pps.size() > parameterSetLimit) {
    return std::nullopt;
  }
  // Version 1, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
  Bytes out{1, sps[1], sps[2], sps[3], 0xff, 0xe1};
  append16(out, sps.size());
  out.insert(out.end(), sps.begin(), sps.end());
  out.push_back(1);
  append16(out, pps.size());
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

std::optional<Bytes> hvcConfiguration(const Bytes& vps, const Bytes& sps, const Bytes& pps) {
  // The general profile, tier and level (12 bytes) follow one byte of SPS fields.
  Bytes fields = rbsp(sps, 2);
  // Each array's NAL type comes from its unit's first byte, so no set may be empty.
  if (fields.size() < 13 || vps.empty() || pps.empty() || vps.size() > parameterSetLimit ||
      sps.size() > parameterSetLimit || pps.size() > parameterSetLimit) {
    return std::nullopt;
  }
  Bytes out{1};
  out.insert(out.end(), fields.begin() + 1, fields.begin() + 13);
  // No segmentation or parallelism hints, 4:2:0, 8 bits, no frame rate, 4-byte lengths.
  out.insert(out.end(), {0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f});
  out.push_back(3);
  for (const Bytes* unit : {&vps, &sps, &pps}) {
    out.push_back(std::uint8_t(0x80 | ((unit->at(0) >> 1) & 0x3f)));  // complete array
    append16(out, 1);
    append16(out, unit->size());
    out.insert(out.end(), unit->begin(), unit->end());
  }
  return out;
}

void FrameReader::reset() {
  format_ = nullptr;
  index_ = 0;
}

Result<void> FrameReader::readFormat(std::span<const std::uint8_t> payload) {
  auto decoded = decodeVideoFormat(payload);
  if (!decoded) return decoded.error();
  const VideoFormat& sets = *decoded;
  if (sets.sps.size() < 4 || sets.pps.size() < 2) return PavoError{"Missing video format."};
  DecoderFormat format;
  std::optional<Bytes> configuration;
  if (sets.vps) {
    if (sets.vps->size() <= 2) return PavoError{"Unsupported video format."};
    format.codec = StreamCodec::hevc;
    configuration = hvcConfiguration(*sets.vps, sets.sps, sets.pps);
  } else {
    configuration = avcConfiguration(sets.sps, sets.pps);
  }
  if (!configuration) return PavoError{"Unsupported video format."};
  format.configuration = std::move(*configuration);
  format_ = std::make_shared<const DecoderFormat>(std::move(format));
  return {};
}

Result<FrameSample> FrameReader::sampleBuffer(std::span<const std::uint8_t> payload) {
  if (!format_) return PavoError{"Expected a video format first."};
  FrameSample sample;
  sample.format = format_;
  sample.time = index_++;
  if (payload.empty()) return PavoError{"Invalid frame."};
  sample.data.assign(payload.begin(), payload.end());
  return sample;
}

}  // namespace pavo
