#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/mailbox.h"
#include "runtime/main_loop.h"
#include "voice/audio_system.h"
#include "voice/linux/pulse_connection.h"

namespace pavo {

// The sound system through the PulseAudio protocol (PulseAudio itself or PipeWire's pulse
// server). It connects on first use and again after the server went away. The server's
// default source is followed as it changes, its reports reaching the main loop through a
// mailbox, so that a payload can be checked against it without a round trip.
class PulseAudioSystem final : public AudioSystem {
 public:
  // An empty server is libpulse's default.
  PulseAudioSystem(MainLoop& loop, std::string server);
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  std::vector<std::string> allDevices() override;
  std::optional<std::string> defaultInput() override;
  std::optional<std::string> lastKnownDefaultInput() override;
  bool reachable() override { return connection_ && connection_->alive(); }
  bool setDefaultInput(const std::string& device) override;
  Result<std::unique_ptr<VoiceOutput>> createOutput(std::shared_ptr<VoiceBuffer> buffer) override;

 private:
  // The default source as last reported; reports of older connections or answers are ignored.
  struct Known {
    std::uint64_t connection = 0;
    std::uint64_t order = 0;
    std::optional<std::string> name;
    void take(std::uint64_t fromConnection, std::uint64_t at, std::optional<std::string> value);
  };
  // A live connection, made anew when there is none; none when the server cannot be reached.
  PulseConnection* connection();

  std::string server_;
  Mailbox mailbox_;
  std::shared_ptr<Known> known_ = std::make_shared<Known>();
  std::uint64_t connections_ = 0;
  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace pavo
