/*
 * Checks the binary framing of packets: a five-byte header made of a kind byte and a big-endian
 * 32-bit length, followed by the payload. The header table runs encoded or hand-written bytes
 * through parseHeader() and compares the result or the error sentence. The remaining tests cover
 * byte order, the range of valid kinds and the layout of whole packets.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "wire/packet.h"

namespace pavo {
namespace {

constexpr std::string_view badType = "Invalid packet type.";
constexpr std::string_view badLength = "Invalid packet length.";

// `accepted` decides which way a case is checked; `error` is read only when it is empty.
struct HeaderCase {
  std::string name;
  Bytes header;
  std::optional<PacketHeader> accepted;  // none: rejected with `error`
  std::string_view error;
};

// Takes a raw byte so that the table can also build headers for kinds that do not exist, such as
// 0, 8 and 255. The buffer is sized first because encodeHeader writes through a bare pointer.
Bytes headerBytes(std::uint8_t kind, std::uint32_t length) {
  Bytes out(headerLength);
  encodeHeader(static_cast<Kind>(kind), length, out.data());
  return out;
}

HeaderCase accepts(std::string name, Kind kind, std::uint32_t length) {
  return {std::move(name),
          headerBytes(static_cast<std::uint8_t>(kind), length),
          PacketHeader{kind, length},
          {}};
}

// Takes the finished bytes and not a kind and length, which allows headers of the wrong size.
HeaderCase rejects(std::string name, Bytes header, std::string_view error) {
  return {std::move(name), std::move(header), std::nullopt, error};
}

// Control and format packets carry 1 to 16384 bytes, video 1 to 4194304, audio an even number from
// 2 to 16384, and ping, pong and videoAck none. 16386 is even, so only the cap can reject it as
// audio. A header that is not exactly five bytes long gives the packet type error, as does an
// unknown kind, even with a length of 0.
TEST(PacketHeader, ParsesOrRejectsByKindAndLengthRule) {
  const std::vector<HeaderCase> cases = {
      rejects("kind 0", headerBytes(0, 1), badType),
      rejects("kind 8", headerBytes(8, 1), badType),
      rejects("kind 255", headerBytes(255, 0), badType),
      accepts("kind 1", Kind::control, 1),
      accepts("kind 7", Kind::videoAck, 0),
      rejects("four bytes", Bytes{5, 0, 0, 0}, badType),
      rejects("six bytes", Bytes{5, 0, 0, 0, 0, 0}, badType),
      rejects("no bytes", Bytes{}, badType),
      accepts("control at limit", Kind::control, 16384),
      rejects("control above limit", headerBytes(1, 16385), badLength),
      rejects("control empty", headerBytes(1, 0), badLength),
      accepts("format at limit", Kind::format, 16384),
      rejects("format empty", headerBytes(3, 0), badLength),
      rejects("format above limit", headerBytes(3, 16385), badLength),
      accepts("video at limit", Kind::video, 4194304),
      accepts("video one byte", Kind::video, 1),
      rejects("video above limit", headerBytes(2, 4194305), badLength),
      rejects("video empty", headerBytes(2, 0), badLength),
      rejects("audio 1", headerBytes(4, 1), badLength),
      rejects("audio 3", headerBytes(4, 3), badLength),
      rejects("audio 16385", headerBytes(4, 16385), badLength),
      rejects("audio 16386", headerBytes(4, 16386), badLength),
      accepts("audio 2", Kind::audio, 2),
      accepts("audio 16384", Kind::audio, 16384),
      accepts("ping empty", Kind::ping, 0),
      accepts("pong empty", Kind::pong, 0),
      accepts("videoAck empty", Kind::videoAck, 0),
      rejects("ping 1", headerBytes(5, 1), badLength),
      rejects("pong 2", headerBytes(6, 2), badLength),
      rejects("videoAck huge", headerBytes(7, 0xFFFFFFFF), badLength),
      rejects("length high byte only", Bytes{2, 0x01, 0, 0, 0}, badLength),
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PacketHeader> parsed = parseHeader(c.header);
    if (c.accepted) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(parsed->kind, c.accepted->kind);
      EXPECT_EQ(parsed->length, c.accepted->length);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// 00 00 40 00 is 16384; read the other way round it would be 4 MiB.
TEST(PacketHeader, ReadsLengthMostSignificantByteFirst) {
  // 16384 is also the most a control packet may carry, so a length read in the wrong order would
  // be rejected outright.
  const Bytes header{1, 0x00, 0x00, 0x40, 0x00};
  Result<PacketHeader> parsed = parseHeader(header);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->length, 16384u);
}

TEST(PacketKind, OnlyBytesOneToSevenAreKinds) {
  // The counter is an int because an 8-bit one could never exceed 255, and the loop would not end.
  for (int raw = 0; raw <= 255; ++raw) {
    std::optional<Kind> kind = kindFromByte(static_cast<std::uint8_t>(raw));
    EXPECT_EQ(kind.has_value(), raw >= 1 && raw <= 7) << raw;
    if (kind) {
      EXPECT_EQ(static_cast<int>(*kind), raw);
    }
  }
}

TEST(PacketEncoding, LaysOutKindBigEndianLengthAndPayload) {
  EXPECT_EQ(encodePacket(Kind::ping, {}), (Bytes{0x05, 0, 0, 0, 0}));

  // The payload is 20 opening braces, which is not valid JSON: encodePacket copies the payload
  // without looking into it. Its length, 20, appears as 0x14 in the last header byte.
  const Bytes json(20, '{');
  Bytes packet = encodePacket(Kind::control, json);
  ASSERT_EQ(packet.size(), headerLength + 20);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), (Bytes{0x01, 0, 0, 0, 0x14}));
  EXPECT_EQ(Bytes(packet.begin() + 5, packet.end()), json);
}

TEST(PacketEncoding, ZeroLengthPacketIsJustItsHeader) {
  for (Kind kind : {Kind::ping, Kind::pong, Kind::videoAck}) {
    Bytes packet = encodePacket(kind, {});
    ASSERT_EQ(packet.size(), headerLength);
    // The whole packet can be passed as a header only because it has no payload; parseHeader
    // rejects any other size.
    Result<PacketHeader> parsed = parseHeader(packet);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->kind, kind);
    EXPECT_EQ(parsed->length, 0u);
  }
}

}  // namespace
}  // namespace pavo
