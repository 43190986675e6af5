#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/voice_buffer.h"
#include "wire/pavo_error.h"

namespace pavo {

// An output stream into the loopback device that pulls 960-byte buffers from a VoiceBuffer on
// its own thread. Destroying it stops it at once; a late callback finds the buffer stopped.
class VoiceOutput {
 public:
  virtual ~VoiceOutput() = default;

  // Each fails with the route's sentence for its step.
  virtual Result<void> selectLoopback() = 0;
  virtual Result<void> primeWithSilence(int buffers) = 0;
  virtual Result<void> start() = 0;
};

// The sound system as the voice route sees it. Input devices are known by their names, which
// serve as both identifier and UID. Main thread only.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every input device; empty when the system cannot be asked.
  virtual std::vector<std::string> allDevices() = 0;
  // The default input as the system says now; none when it cannot be read.
  virtual std::optional<std::string> defaultInput() = 0;
  // The default input as last reported, without a round trip; none when unknown.
  virtual std::optional<std::string> lastKnownDefaultInput() = 0;
  // False when the system cannot be reached at all, so nothing is known about its devices.
  virtual bool reachable() = 0;
  virtual bool setDefaultInput(const std::string& device) = 0;
  // Fails with "Couldn’t create the voice stream." when no stream can be made.
  virtual Result<std::unique_ptr<VoiceOutput>> createOutput(
      std::shared_ptr<VoiceBuffer> buffer) = 0;
};

}  // namespace pavo
