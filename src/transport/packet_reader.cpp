/*
 * Turns chunks of arbitrary size into whole packets by alternating between two states, filling a
 * header and filling a payload. A call of received belongs to the space call just before it, since
 * direct_ remembers which buffer the bytes went into. A header or payload split between reads
 * continues where it stopped.
 */
#include "transport/packet_reader.h"

#include <algorithm>
#include <cstring>

namespace pavo {

std::span<std::uint8_t> PacketReader::space() {
  std::size_t left = payload_.size() - payloadFill_;
  direct_ = inPayload_ && left >= stagingSize;
  // Ends where the payload ends, so a direct read can't swallow bytes of the next header.
  if (direct_) return {payload_.data() + payloadFill_, left};
  return staging_;
}

Result<void> PacketReader::received(std::size_t count, std::vector<Packet>& out) {
  if (direct_) {
    // The bytes are already in place; take then only checks for completion.
    std::span<const std::uint8_t> none;
    payloadFill_ += count;
    take(none, out);
    return {};
  }
  std::span<const std::uint8_t> bytes(staging_.data(), count);
  while (!bytes.empty()) {
    if (inPayload_) {
      take(bytes, out);
    } else if (auto header = takeHeader(bytes, out); !header) {
      return header;
    }
  }
  return {};
}

// Copies what the payload still needs from `bytes` and hands the packet out once complete.
void PacketReader::take(std::span<const std::uint8_t>& bytes, std::vector<Packet>& out) {
  std::size_t count = std::min(bytes.size(), payload_.size() - payloadFill_);
  if (count > 0) std::memcpy(payload_.data() + payloadFill_, bytes.data(), count);
  payloadFill_ += count;
  bytes = bytes.subspan(count);
  if (payloadFill_ < payload_.size()) return;
  out.push_back(Packet{kind_, std::move(payload_)});
  payload_ = {};
  payloadFill_ = 0;
  inPayload_ = false;
}

Result<void> PacketReader::takeHeader(std::span<const std::uint8_t>& bytes,
                                      std::vector<Packet>& out) {
  std::size_t count = std::min(bytes.size(), headerLength - headerFill_);
  std::memcpy(header_.data() + headerFill_, bytes.data(), count);
  headerFill_ += count;
  bytes = bytes.subspan(count);
  if (headerFill_ < headerLength) return {};
  headerFill_ = 0;
  auto parsed = parseHeader(header_);
  if (!parsed) return parsed.error();
  // Handed out here, since received's loop stops when its bytes run out and an empty payload would
  // wait for the next read.
  if (parsed->length == 0) {
    out.push_back(Packet{parsed->kind, {}});
    return {};
  }
  kind_ = parsed->kind;
  payload_ = pool_.take(parsed->length);
  inPayload_ = true;
  return {};
}

}  // namespace pavo
