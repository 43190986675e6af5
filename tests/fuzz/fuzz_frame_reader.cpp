// The self-check's frame reader over a sequence of operations, each an operation byte, a
// 16-bit length and that many bytes: a `format` payload as sent, parameter sets the harness
// encodes into one, a `video` payload, or a reset. A configuration record must give back the
// parameter sets it was built from; index and format move only as the reader promises.
#include <cstdlib>
#include <optional>
#include <vector>

#include "selftest/frame_reader.h"

namespace {

using pavo::Bytes;

void require(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // A 16-bit length, then at most that many of the remaining bytes.
  Bytes chunk() {
    std::size_t length = std::size_t{byte()} << 8;
    length |= byte();
    length = std::min(length, size_ - std::min(at_, size_));
    Bytes out(data_ + at_, data_ + at_ + length);
    at_ += length;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class Record {
 public:
  explicit Record(const Bytes& bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  std::uint8_t byte() {
    require(left() >= 1);
    return bytes_[at_++];
  }
  std::size_t u16() {
    std::size_t high = byte();
    return high << 8 | byte();
  }
  Bytes unit() {
    std::size_t length = u16();
    require(left() >= length);
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return out;
  }
  void skip(std::size_t count) {
    require(left() >= count);
    at_ += count;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// avcC: version 1, the SPS's profile bytes, 4-byte lengths, one SPS, one PPS, nothing after.
void checkAvc(const Bytes& record, const Bytes& sps, const Bytes& pps) {
  Record in(record);
  require(in.byte() == 1);
  for (std::size_t i = 1; i <= 3; ++i) require(in.byte() == sps.at(i));
  require(in.byte() == 0xff && in.byte() == 0xe1);
  require(in.unit() == sps);
  require(in.byte() == 1);
  require(in.unit() == pps);
  require(in.left() == 0);
}

// hvcC: the 23-byte header with 4-byte lengths, then one complete array each for VPS, SPS, PPS.
void checkHevc(const Bytes& record, const Bytes& vps, const Bytes& sps, const Bytes& pps) {
  Record in(record);
  require(in.byte() == 1);
  in.skip(20);
  require((in.byte() & 3) == 3);
  require(in.byte() == 3);
  for (const Bytes* set : {&vps, &sps, &pps}) {
    require((in.byte() & 0x80) != 0);
    require(in.u16() == 1);
    require(in.unit() == *set);
  }
  require(in.left() == 0);
}

void checkFormat(const pavo::FrameReader& reader, const pavo::VideoFormat& sets) {
  const pavo::DecoderFormat& format = *reader.format();
  if (sets.vps) {
    require(format.codec == pavo::StreamCodec::hevc);
    checkHevc(format.configuration, *sets.vps, sets.sps, sets.pps);
  } else {
    require(format.codec == pavo::StreamCodec::h264);
    checkAvc(format.configuration, sets.sps, sets.pps);
  }
}

void readFormat(pavo::FrameReader& reader, const Bytes& payload) {
  auto before = reader.format();
  std::int64_t index = reader.index();
  bool read = bool(reader.readFormat(payload));
  require(reader.index() == index);
  if (!read) {
    require(reader.format() == before);
    return;
  }
  require(reader.format() && reader.format() != before);
  checkFormat(reader, *pavo::decodeVideoFormat(payload));
}

// Parameter sets straight from the input: the record builders, then the reader.
void readSets(pavo::FrameReader& reader, Input& input) {
  pavo::VideoFormat sets{input.chunk(), input.chunk(), std::nullopt};
  if (input.byte() & 1) sets.vps = input.chunk();
  if (sets.vps) {
    if (auto record = pavo::hvcConfiguration(*sets.vps, sets.sps, sets.pps)) {
      checkHevc(*record, *sets.vps, sets.sps, sets.pps);
    }
  } else if (auto record = pavo::avcConfiguration(sets.sps, sets.pps)) {
    checkAvc(*record, sets.sps, sets.pps);
  }
  if (auto payload = pavo::encodeVideoFormat(sets)) readFormat(reader, *payload);
}

void readVideo(pavo::FrameReader& reader, const Bytes& payload) {
  auto format = reader.format();
  std::int64_t index = reader.index();
  pavo::Result<pavo::FrameSample> sample = reader.sampleBuffer(payload);
  require(reader.format() == format);
  if (!format) {
    require(!sample && reader.index() == index);
    return;
  }
  require(reader.index() == index + 1);
  require(bool(sample) == !payload.empty());
  if (sample) require(sample->data == payload && sample->time == index && sample->format == format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  pavo::FrameReader reader;
  while (!input.empty()) {
    switch (input.byte() % 4) {
      case 0:
        readFormat(reader, input.chunk());
        break;
      case 1:
        readSets(reader, input);
        break;
      case 2:
        readVideo(reader, input.chunk());
        break;
      default:
        reader.reset();
        require(!reader.format() && reader.index() == 0);
    }
  }
  return 0;
}
