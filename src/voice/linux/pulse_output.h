#pragma once

#include <pulse/stream.h>

#include <array>
#include <atomic>
#include <memory>

#include "voice/audio_system.h"
#include "voice/linux/pulse_connection.h"
#include "voice/voice_pcm.h"

namespace pavo {

// A playback stream into the loopback sink whose write callback hands it 960-byte buffers
// from the VoiceBuffer. The server keeps at most 30 ms of it (40 ms under PipeWire), asks
// for one at a time, and never moves it to another sink: if the loopback goes, the stream fails.
class PulseOutput final : public VoiceOutput {
 public:
  // The server-side buffer: three output buffers, refilled one at a time.
  static constexpr std::uint32_t targetBytes = 3 * VoicePCM::outputBufferBytes;
  // PipeWire's pulse server makes (tlength - 2 minreq) / 2, at least one 256-frame quantum,
  // the graph's latency and keeps the rest: from 30 ms a late refill had two quanta (10 ms)
  // before the graph played a quantum of silence; from 40 ms it has 20 ms.
  static constexpr std::uint32_t pipewireTargetBytes = 4 * VoicePCM::outputBufferBytes;
  static constexpr std::uint32_t requestBytes = VoicePCM::outputBufferBytes;

  static Result<std::unique_ptr<PulseOutput>> create(std::shared_ptr<PulseConnection> connection,
                                                     std::shared_ptr<VoiceBuffer> buffer);
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  Result<void> selectLoopback() override;
  Result<void> primeWithSilence(int buffers) override;
  Result<void> start() override;

 private:
  // What the loop thread's callbacks touch; it lives until the stream is gone.
  struct Callbacks {
    std::shared_ptr<VoiceBuffer> buffer;
    PulseConnection* connection = nullptr;
    std::atomic<int> state{PA_STREAM_UNCONNECTED};
    std::array<std::uint8_t, VoicePCM::outputBufferBytes> spare{};
  };
  PulseOutput(std::shared_ptr<PulseConnection> connection, pa_stream* stream,
              std::shared_ptr<VoiceBuffer> buffer);
  static void onState(pa_stream* stream, void* callbacks);
  static void onWritable(pa_stream* stream, std::size_t bytes, void* callbacks);
  static bool writeOne(pa_stream* stream, Callbacks& callbacks);

  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_;
  Callbacks callbacks_;
};

}  // namespace pavo
