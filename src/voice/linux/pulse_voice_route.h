#pragma once

#include <string>

#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "voice/linux/pulse_audio_system.h"
#include "voice/loopback_voice_route.h"

namespace pavo {

// The voice route and its devices on the user's sound server, through the PulseAudio
// protocol. Main thread only.
class PulseVoiceRoute final : public VoiceRoute, public Devices {
 public:
  // An empty server is libpulse's default.
  PulseVoiceRoute(MainLoop& loop, DefaultsStore& defaults, std::string server = {})
      : audio_(loop, std::move(server)), route_(audio_, defaults) {}

  Result<void> start() override { return route_.start(); }
  Result<void> receive(std::span<const std::uint8_t> payload) override {
    return route_.receive(payload);
  }
  void stop() override { route_.stop(); }
  std::optional<VoiceStatus> status() override { return route_.status(); }
  bool hasLoopback() override { return route_.hasLoopback(); }
  bool defaultInputIsLoopback() override { return route_.defaultInputIsLoopback(); }
  void restorePrevious() override { route_.restorePrevious(); }

 private:
  PulseAudioSystem audio_;
  LoopbackVoiceRoute route_;
};

}  // namespace pavo
