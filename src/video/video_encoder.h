#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/main_loop.h"
#include "video/video_frame.h"
#include "wire/control.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// Receives every packet the encoder makes, on the main thread. For a `video` packet the
// completion must be called exactly once, when the frame may count as sent (any thread); only
// then may a further frame enter the encoder. A `format` packet's completion does nothing.
using PacketOutput = std::function<void(Packet packet, std::function<void()> completion)>;
// Reports an asynchronous failure with its user-facing sentence, on the main thread.
using FailureCallback = std::function<void(const std::string& message)>;

inline constexpr std::int64_t balancedBitrate = 10'000'000;

std::int64_t presetBitrate(VideoQuality quality);

// Compresses captured frames into `format` and `video` packets. At most two frames are in
// flight; a frame that arrives meanwhile replaces the one waiting, so the newest is encoded.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // The codec actually in use, fixed at construction (HEVC may fall back to H.264).
  virtual StreamCodec codec() const = 0;
  // Milliseconds the last delivered frame took from submission to output; 0 at start. Main
  // thread.
  virtual int encodeMS() const = 0;
  // Any thread (the capture queue). Returns at once.
  virtual void encode(SharedFrame frame) = 0;
  // Changes the average bitrate while running. Returns at once.
  virtual void setBitrate(std::int64_t bitsPerSecond) = 0;
  void setQuality(VideoQuality quality) { setBitrate(presetBitrate(quality)); }
};

// The platform's encoder for a `width` x `height` stream at the balanced bitrate. Fails with
// "Couldn’t start the H.264 encoder." when no candidate opens.
Result<std::shared_ptr<VideoEncoder>> makeVideoEncoder(MainLoop& loop, int width, int height,
                                                       StreamCodec codec, PacketOutput output,
                                                       FailureCallback failure);

}  // namespace pavo
