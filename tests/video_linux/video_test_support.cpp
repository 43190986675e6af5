/*
 * Gives the video tests their tools: a log that records packets and failures, an X client that
 * changes the screen, colour conversion, test frames, and two ways to read a recorded stream. An
 * encoder or desktop writes into the log through its callbacks. The recorded packets can then be
 * decoded here or rewritten as a start-code stream for an external program.
 */
#include "video_test_support.h"

#include <X11/Xlib.h>

#include <cmath>
#include <memory>

namespace pavo::testing {

PacketOutput PacketLog::output() {
  // The callback keeps the log's address, so the log must outlive whoever holds it and must not
  // move. Assigning a fresh value to the log is fine, as its address stays the same.
  return [this](Packet packet, std::function<void()> completion) {
    // Read before the packet is moved from.
    bool video = packet.kind == Kind::video;
    packets.push_back(std::move(packet));
    // The completion of a format packet is dropped uncalled; only video packets are completed or
    // held.
    if (!video) return;
    if (hold) {
      held.push_back(std::move(completion));
    } else {
      completion();
    }
  };
}

FailureCallback PacketLog::failure() {
  return [this](const std::string& message) { failures.push_back(message); };
}

int PacketLog::videoCount() const {
  int count = 0;
  for (const auto& packet : packets) count += packet.kind == Kind::video ? 1 : 0;
  return count;
}

void PacketLog::releaseOne() {
  // Needs at least one held completion. It is taken off the list before it is called, because the
  // call may deliver another packet that appends to `held`.
  auto completion = std::move(held.front());
  held.erase(held.begin());
  completion();
}

// A null name means the server given by the DISPLAY variable. Failure leaves a null pointer, so
// check `connected` before painting.
XPainter::XPainter() : display_(XOpenDisplay(nullptr)) {}

XPainter::~XPainter() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void XPainter::fill(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  int screen = DefaultScreen(display_);
  // Packs the colour as 0xRRGGBB: 200, 40, 90 becomes 0xc8285a.
  fillRect(0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen),
           std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue);
}

void XPainter::fillRect(int x, int y, int width, int height, std::uint32_t rgb) {
  Window root = DefaultRootWindow(display_);
  GC gc = XCreateGC(display_, root, 0, nullptr);
  XSetForeground(display_, gc, rgb);  // 24-bit TrueColor: the pixel is the colour
  XFillRectangle(display_, root, gc, x, y, unsigned(width), unsigned(height));
  XFreeGC(display_, gc);
  // Sends the buffered requests and waits until the server has processed them, so the change is on
  // the screen when this returns. Without it they could stay in the client's buffer.
  XSync(display_, False);
}

void XPainter::warpPointer(int x, int y) {
  // With no source window the move is unconditional, and with the root as destination the
  // coordinates are absolute.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

std::array<int, 3> videoRangeYCbCr(int red, int green, int blue) {
  double r = red;
  double g = green;
  double b = blue;
  // 200, 40, 90 gives 96, 126, 195. White gives a luma of 16 + 219 = 235, the top of the video
  // range.
  return {int(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
          int(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255)),
          int(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255))};
}

Result<std::vector<DecodedPicture>> decodeAll(const std::vector<Packet>& packets) {
  FrameReader reader;
  std::unique_ptr<FrameDecoder> decoder;
  std::vector<DecodedPicture> pictures;
  for (const auto& packet : packets) {
    if (packet.kind == Kind::format) {
      if (auto read = reader.readFormat(packet.data); !read) return read.error();
      auto opened = FrameDecoder::open(*reader.format());
      if (!opened) return opened.error();
      // Every format packet starts a new decoder, so a format must come before the first video
      // packet. The first error ends the run, and pictures decoded so far are not returned.
      decoder = std::move(*opened);
    } else if (packet.kind == Kind::video) {
      auto sample = reader.sampleBuffer(packet.data);
      if (!sample) return sample.error();
      auto picture = decoder->decode(*sample);
      if (!picture) return picture.error();
      pictures.push_back(std::move(*picture));
    }
  }
  return pictures;
}

Bytes annexBStream(const std::vector<Packet>& packets) {
  Bytes out;
  auto unit = [&out](auto begin, auto end) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), begin, end);
  };
  for (const auto& packet : packets) {
    if (packet.kind == Kind::format) {
      auto format = decodeVideoFormat(packet.data);
      // Parameter sets go out as VPS, SPS, PPS, ahead of the pictures that refer to them.
      if (format->vps) unit(format->vps->begin(), format->vps->end());
      unit(format->sps.begin(), format->sps.end());
      unit(format->pps.begin(), format->pps.end());
    } else if (packet.kind == Kind::video) {
      const Bytes& data = packet.data;
      // Replaces each four-byte length with a start code and copies the unit unchanged. The
      // lengths must fit the payload, as they do in packets from the packager.
      for (std::size_t at = 0; at + 4 <= data.size();) {
        std::size_t length = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                             std::size_t(data[at + 2]) << 8 | data[at + 3];
        auto begin = data.begin() + std::ptrdiff_t(at + 4);
        unit(begin, begin + std::ptrdiff_t(length));
        at += 4 + length;
      }
    }
  }
  return out;
}

SharedFrame solidFrame(int width, int height, std::uint8_t luma, double time) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  frame->time = time;
  // The size depends on width and height, so those are set first. `resize` fills just the added
  // half with 128, neutral chroma, and keeps the luma: 320 x 240 has 76,800 luma bytes and 115,200
  // in total.
  frame->pixels.assign(frame->lumaSize(), luma);
  frame->pixels.resize(frame->lumaSize() * 3 / 2, 128);
  return frame;
}

}  // namespace pavo::testing
