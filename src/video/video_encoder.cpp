/*
 * Maps a quality to its bitrate in bits per second; automatic and balanced share the middle value.
 */
#include "video/video_encoder.h"

namespace pavo {

std::int64_t presetBitrate(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::saver:
      return 3'000'000;
    case VideoQuality::detail:
      return 18'000'000;
    case VideoQuality::automatic:
    case VideoQuality::balanced:
      break;
  }
  return balancedBitrate;
}

}  // namespace pavo
