#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/payload_pool.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// Cuts a decrypted byte stream into packets. The caller writes into space() and reports how
// many bytes it wrote; a large payload's rest is read straight into the packet's own buffer,
// everything else goes through a small staging buffer so that one read can carry many packets.
class PacketReader {
 public:
  static constexpr std::size_t stagingSize = 16384 + headerLength;

  // Payload buffers come from `pool`, which must outlive the reader.
  explicit PacketReader(PayloadPool& pool) : pool_(pool) {}

  std::span<std::uint8_t> space();
  // Appends every packet completed by the `count` bytes just written into space(). A bad
  // header fails with its framing error; the stream is unusable after that.
  Result<void> received(std::size_t count, std::vector<Packet>& out);

 private:
  void take(std::span<const std::uint8_t>& bytes, std::vector<Packet>& out);
  Result<void> takeHeader(std::span<const std::uint8_t>& bytes, std::vector<Packet>& out);

  PayloadPool& pool_;
  std::array<std::uint8_t, stagingSize> staging_{};
  std::array<std::uint8_t, headerLength> header_{};
  std::size_t headerFill_ = 0;
  bool inPayload_ = false;
  bool direct_ = false;  // space() handed out the payload's own buffer
  Kind kind_ = Kind::control;
  Bytes payload_;
  std::size_t payloadFill_ = 0;
};

}  // namespace pavo
