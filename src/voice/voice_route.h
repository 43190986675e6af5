#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "voice/voice_pcm.h"
#include "wire/pavo_error.h"

namespace pavo {

// The voice buffer's counters, copied out under its lock.
struct VoiceStatus {
  int bufferedMS = 0;
  int underruns = 0;
  std::int64_t discardedBytes = 0;
  std::int64_t playedBytes = 0;
  std::int64_t callbacks = 0;
  bool failed = false;
  bool operator==(const VoiceStatus&) const = default;
};

inline constexpr int voiceBytesPerMS = VoicePCM::bytesPerMS;

// Plays the viewer's microphone into the loopback device and makes that device the desktop's
// default input while forwarding runs. Main thread only.
class VoiceRoute {
 public:
  virtual ~VoiceRoute() = default;

  virtual Result<void> start() = 0;
  virtual Result<void> receive(std::span<const std::uint8_t> payload) = 0;
  // Tears everything down and gives the previous microphone back.
  virtual void stop() = 0;
  virtual std::optional<VoiceStatus> status() = 0;
};

// The audio devices the voice route works with.
class Devices {
 public:
  virtual ~Devices() = default;

  // The loopback device is installed.
  virtual bool hasLoopback() = 0;
  // The system's default input is the loopback device.
  virtual bool defaultInputIsLoopback() = 0;
  // Gives back the microphone an earlier run left switched; never fails.
  virtual void restorePrevious() = 0;
};

}  // namespace pavo
