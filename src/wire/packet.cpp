/*
 * Frames a packet as one kind byte and a 32-bit payload length, followed by the payload. The
 * encoders write the length they are given, while parseHeader refuses an unknown kind or an
 * out-of-range length, so a reader knows how much to read before it touches the payload.
 */
#include "wire/packet.h"

namespace pavo {

std::optional<Kind> kindFromByte(std::uint8_t raw) {
  if (raw < 1 || raw > 7) return std::nullopt;
  return static_cast<Kind>(raw);
}

bool isValidLength(std::size_t count, Kind kind) {
  switch (kind) {
    case Kind::control:
    case Kind::format:
      return count >= 1 && count <= controlLimit;
    case Kind::video:
      return count >= 1 && count <= videoLimit;
    case Kind::audio:
      // The count must be even: 2 and 16384 pass, 3 and 16386 do not.
      return count >= 2 && count <= controlLimit && count % 2 == 0;
    case Kind::ping:
    case Kind::pong:
    case Kind::videoAck:
      return count == 0;
  }
  // Reached only by a value outside the enumerators, which kindFromByte does not produce.
  return false;
}

void encodeHeader(Kind kind, std::uint32_t length, std::uint8_t out[headerLength]) {
  out[0] = static_cast<std::uint8_t>(kind);
  // Most significant byte first: a length of 16384 (0x4000) goes out as 00 00 40 00.
  out[1] = static_cast<std::uint8_t>(length >> 24);
  out[2] = static_cast<std::uint8_t>(length >> 16);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  out[4] = static_cast<std::uint8_t>(length);
}

Bytes encodePacket(Kind kind, std::span<const std::uint8_t> data) {
  Bytes out(headerLength + data.size());
  encodeHeader(kind, static_cast<std::uint32_t>(data.size()), out.data());
  std::copy(data.begin(), data.end(), out.begin() + headerLength);
  return out;
}

Result<PacketHeader> parseHeader(std::span<const std::uint8_t> header) {
  if (header.size() != headerLength) return PavoError{"Invalid packet type."};
  auto kind = kindFromByte(header[0]);
  if (!kind) return PavoError{"Invalid packet type."};
  // Each byte is widened to unsigned before its shift; as a promoted int, a first byte of 0x80 or
  // more would reach the sign bit.
  std::uint32_t length = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                         (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]};
  if (!isValidLength(length, *kind)) return PavoError{"Invalid packet length."};
  return PacketHeader{*kind, length};
}

}  // namespace pavo
