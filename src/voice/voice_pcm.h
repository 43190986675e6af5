#pragma once

#include <cstddef>

namespace pavo {

// The viewer's microphone format: 48 kHz, mono, signed 16-bit little-endian, packed.
struct VoicePCM {
  static constexpr int sampleRate = 48000;
  static constexpr int channels = 1;
  static constexpr int bytesPerFrame = 2;
  static constexpr int bytesPerMS = 96;
  // One output buffer: 10 ms.
  static constexpr std::size_t outputBufferBytes = 960;
};

}  // namespace pavo
