#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "voice/voice_route.h"

namespace pavo {

// Voice where no loopback device is installed: forwarding is refused with the usual sentence.
class NoLoopbackVoice final : public VoiceRoute, public Devices {
 public:
  Result<void> start() override;
  Result<void> receive(std::span<const std::uint8_t>) override { return {}; }
  void stop() override {}
  std::optional<VoiceStatus> status() override { return std::nullopt; }
  bool hasLoopback() override { return false; }
  bool defaultInputIsLoopback() override { return false; }
  void restorePrevious() override {}
};

}  // namespace pavo
