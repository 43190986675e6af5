#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "selftest/frame_reader.h"
#include "selftest/linux/frame_decoder.h"
#include "video/video_encoder.h"
#include "wire/packet.h"

struct _XDisplay;

namespace pavo::testing {

// What an encoder or desktop delivered, with the option to hold video completions back the way
// a full frame window does.
struct PacketLog {
  std::vector<Packet> packets;
  std::vector<std::function<void()>> held;
  bool hold = false;
  std::vector<std::string> failures;

  PacketOutput output();
  FailureCallback failure();
  int videoCount() const;
  void releaseOne();
};

// A second client of the test's X server that paints the root window and moves the pointer.
class XPainter {
 public:
  XPainter();
  ~XPainter();
  bool connected() const { return display_ != nullptr; }
  void fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void fillRect(int x, int y, int width, int height, std::uint32_t rgb);
  void warpPointer(int x, int y);

 private:
  _XDisplay* display_;
};

// Y, Cb, Cr of an sRGB colour in BT.601 video range.
std::array<int, 3> videoRangeYCbCr(int red, int green, int blue);

// Decodes every `video` packet in order, reading each `format` on the way.
Result<std::vector<DecodedPicture>> decodeAll(const std::vector<Packet>& packets);

// The packets as one Annex-B elementary stream, as an outside decoder reads it.
Bytes annexBStream(const std::vector<Packet>& packets);

// A solid NV12 frame.
SharedFrame solidFrame(int width, int height, std::uint8_t luma, double time);

}  // namespace pavo::testing
