#pragma once

#include <memory>
#include <optional>
#include <string>

#include "settings/defaults_store.h"
#include "voice/audio_system.h"
#include "voice/voice_buffer.h"
#include "voice/voice_route.h"

namespace pavo {

// Plays the viewer's microphone into the loopback device and makes the device's source the
// default input while forwarding runs; remembers the microphone it replaced under
// `previousMic` so that it comes back after forwarding, and after a crash at the next launch.
// Main thread only.
class LoopbackVoiceRoute final : public VoiceRoute, public Devices {
 public:
  static constexpr int primingBuffers = 3;

  LoopbackVoiceRoute(AudioSystem& audio, DefaultsStore& defaults)
      : audio_(audio), defaults_(defaults) {}
  ~LoopbackVoiceRoute() override { stop(); }
  LoopbackVoiceRoute(const LoopbackVoiceRoute&) = delete;
  LoopbackVoiceRoute& operator=(const LoopbackVoiceRoute&) = delete;

  Result<void> start() override;
  Result<void> receive(std::span<const std::uint8_t> payload) override;
  void stop() override;
  std::optional<VoiceStatus> status() override;

  bool hasLoopback() override { return loopback().has_value(); }
  bool defaultInputIsLoopback() override;
  void restorePrevious() override;

 private:
  std::optional<std::string> loopback();
  Result<void> startOutput();
  Result<void> switchInput(const std::string& device);

  AudioSystem& audio_;
  DefaultsStore& defaults_;
  std::unique_ptr<VoiceOutput> queue_;
  std::shared_ptr<VoiceBuffer> buffer_;
  std::optional<std::string> target_;
};

}  // namespace pavo
