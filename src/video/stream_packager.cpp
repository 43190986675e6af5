/*
 * Splits each encoded frame into NAL units, sorts them by type and builds both payloads in one
 * pass. Parameter sets stay in `current_` from call to call, so a frame that carries none still
 * passes once they have been seen. `lastFormat_` holds the sets last handed out and decides
 * whether a format goes along with the frame.
 */
#include "video/stream_packager.h"

namespace pavo {

namespace {

const PavoError encodingFailed{"Video encoding failed."};

// Most significant byte first: a unit of 300 bytes gets the prefix 00 00 01 2C.
void appendLengthPrefixed(Bytes& out, std::span<const std::uint8_t> unit) {
  auto size = static_cast<std::uint32_t>(unit.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(size >> shift));
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

std::vector<std::span<const std::uint8_t>> annexBUnits(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  // The largest size_t, so the first start code closes nothing and a stream without one yields no
  // units.
  std::size_t begin = std::span<const std::uint8_t>::extent;  // none yet
  auto finish = [&](std::size_t end) {
    if (begin > end) return;
    // Zero bytes before a start code are trailing padding, never part of the unit.
    while (end > begin && stream[end - 1] == 0) --end;
    // Empty units are dropped here, because roleOf reads a unit's first byte unchecked.
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
  };
  std::size_t i = 0;
  while (i + 2 < stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // In 00 00 00 01 the match comes at the second zero; finish strips the first from the unit
      // before.
      finish(i);
      begin = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  finish(stream.size());
  return units;
}

StreamPackager::Role StreamPackager::roleOf(std::span<const std::uint8_t> unit) const {
  if (codec_ == StreamCodec::hevc) {
    // The type is the six bits below the top one: 0x40 gives 32, a VPS.
    switch ((unit[0] >> 1) & 0x3f) {
      case 32:
        return Role::vps;
      case 33:
        return Role::sps;
      case 34:
        return Role::pps;
      case 35:
        return Role::delimiter;
      default:
        return Role::frameData;
    }
  }
  switch (unit[0] & 0x1f) {
    case 7:
      return Role::sps;
    case 8:
      return Role::pps;
    case 9:
      return Role::delimiter;
    default:
      return Role::frameData;
  }
}

Result<PackagedFrame> StreamPackager::package(std::span<const std::uint8_t> annexB) {
  PackagedFrame frame;
  for (auto unit : annexBUnits(annexB)) {
    switch (roleOf(unit)) {
      case Role::vps:
        current_.vps = Bytes(unit.begin(), unit.end());
        break;
      case Role::sps:
        current_.sps.assign(unit.begin(), unit.end());
        break;
      case Role::pps:
        current_.pps.assign(unit.begin(), unit.end());
        break;
      case Role::delimiter:
        break;
      case Role::frameData:
        appendLengthPrefixed(frame.video, unit);
        break;
    }
  }
  bool complete = !current_.sps.empty() && !current_.pps.empty() &&
                  (codec_ == StreamCodec::h264 || current_.vps.has_value());
  if (!complete || !isValidLength(frame.video.size(), Kind::video) || frame.video.empty()) {
    return encodingFailed;
  }
  // `lastFormat_` moves on only after encoding succeeds, so a change met in a failed call goes out
  // with the next good frame.
  if (current_ != lastFormat_) {
    auto json = encodeVideoFormat(current_);
    if (!json) return encodingFailed;
    frame.format = std::move(*json);
    lastFormat_ = current_;
  }
  return frame;
}

}  // namespace pavo
