#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "voice/voice_route.h"

namespace pavo {

// The jitter buffer between packet arrival (main thread) and the audio output callback. It
// starts playback once enough audio has gathered, pads with silence when audio runs short,
// raises its start threshold after each underrun and drops the oldest audio beyond 500 ms.
// Every operation holds the one lock for its whole duration; nothing on the output path
// allocates.
class VoiceBuffer {
 public:
  using Status = VoiceStatus;
  static constexpr std::size_t maxBufferedBytes = 48000;
  static constexpr int initialThresholdMS = 40;
  static constexpr int maxThresholdMS = 140;

  VoiceBuffer();

  // Main thread: one accepted audio payload.
  void append(std::span<const std::uint8_t> data);
  // Output callback: fills the whole destination with audio or silence; false once stopped,
  // leaving the destination untouched.
  bool fill(std::span<std::uint8_t> destination);
  // Output callback: the output refused a buffer.
  void markFailed();
  // Final: accepts and plays nothing more; the counters keep their values.
  void stop();
  Status status() const;

 private:
  std::size_t size() const { return count_; }
  void dropFront(std::size_t n);
  void pushBack(std::span<const std::uint8_t> data);
  void popFront(std::uint8_t* out, std::size_t n);

  mutable std::mutex lock_;
  Status status_;
  // A ring of maxBufferedBytes: received PCM not yet played, oldest first.
  std::unique_ptr<std::uint8_t[]> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool primed_ = false;
  int thresholdMS_ = initialThresholdMS;
  int waitingMS_ = 0;
  bool stopped_ = false;
};

}  // namespace pavo
