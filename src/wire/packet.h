#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/pavo_error.h"

namespace pavo {

using Bytes = std::vector<std::uint8_t>;

// One packet's kind; the raw value is the first byte on the wire.
enum class Kind : std::uint8_t {
  control = 1,
  video = 2,
  format = 3,
  audio = 4,
  ping = 5,
  pong = 6,
  videoAck = 7,
};

struct Packet {
  Kind kind = Kind::control;
  Bytes data;
  bool operator==(const Packet&) const = default;
};

struct PacketHeader {
  Kind kind;
  std::uint32_t length;
};

inline constexpr std::size_t headerLength = 5;
inline constexpr std::size_t controlLimit = 16384;
inline constexpr std::size_t videoLimit = 4194304;

// The kind for a raw byte, or none for 0 and 8-255.
std::optional<Kind> kindFromByte(std::uint8_t raw);

// Whether a payload of `count` bytes may travel as `kind`; both ends enforce it.
bool isValidLength(std::size_t count, Kind kind);

// Header and payload as laid on the wire. Does not check the length rule.
Bytes encodePacket(Kind kind, std::span<const std::uint8_t> data);

// Only the five header bytes; the caller then reads `length` payload bytes.
void encodeHeader(Kind kind, std::uint32_t length, std::uint8_t out[headerLength]);

// Fails with "Invalid packet type." or "Invalid packet length.".
Result<PacketHeader> parseHeader(std::span<const std::uint8_t> header);

}  // namespace pavo
