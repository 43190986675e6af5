/*
 * Runs voice forwarding from start to stop. start opens and primes an output fed by a shared
 * VoiceBuffer, then makes the loopback source the default input; receive appends payloads to that
 * buffer. Once the output exists, a failure while starting goes through stop, which also tries to
 * give back the microphone on record.
 */
#include "voice/loopback_voice_route.h"

#include <algorithm>
#include <utility>

#include "voice/loopback_device.h"
#include "voice/voice_messages.h"
#include "wire/packet.h"

namespace pavo {
namespace {

PavoError failure(std::string_view message) {
  return PavoError{std::string(message)};
}

bool contains(const std::vector<std::string>& devices, const std::string& wanted) {
  return std::find(devices.begin(), devices.end(), wanted) != devices.end();
}

}  // namespace

Result<void> LoopbackVoiceRoute::start() {
  // A second start while running succeeds and changes nothing.
  if (queue_) return {};
  auto device = loopback();
  if (!device) return failure(voice_messages::unavailable);
  // The output comes first, so if it fails the default input has not been switched yet.
  auto started = startOutput();
  if (!started) return started;
  target_ = *device;
  return switchInput(*device);
}

Result<void> LoopbackVoiceRoute::startOutput() {
  auto buffer = std::make_shared<VoiceBuffer>();
  auto output = audio_.createOutput(buffer);
  if (!output) return output.error();
  // Both members are set before the steps below, so that stop can tear down a half-started output.
  queue_ = std::move(*output);
  buffer_ = std::move(buffer);
  auto done = queue_->selectLoopback();
  if (done) done = queue_->primeWithSilence(primingBuffers);
  if (done) done = queue_->start();
  if (!done) {
    stop();
    return done;
  }
  return {};
}

Result<void> LoopbackVoiceRoute::switchInput(const std::string& device) {
  auto current = audio_.defaultInput();
  // Recording the loopback here would make it its own predecessor.
  if (current == device) return {};
  if (!current) {
    stop();
    return failure(voice_messages::unknownPrevious);
  }
  // Unless the replaced microphone is on record, a crash could not give it back: no switch.
  if (!defaults_.set(DefaultsStore::previousMicKey, *current) || !audio_.setDefaultInput(device)) {
    stop();
    return failure(voice_messages::cannotSwitch);
  }
  return {};
}

Result<void> LoopbackVoiceRoute::receive(std::span<const std::uint8_t> payload) {
  // Payloads outside a run or of an invalid length are dropped without an error.
  if (!buffer_ || !target_) return {};
  if (!isValidLength(payload.size(), Kind::audio)) return {};
  auto current = audio_.lastKnownDefaultInput();
  // An unknown default input does not end forwarding; only a known, different one does.
  if (current && *current != *target_) return failure(voice_messages::microphoneChanged);
  if (buffer_->status().failed) return failure(voice_messages::outputStopped);
  buffer_->append(payload);
  return {};
}

void LoopbackVoiceRoute::stop() {
  // The buffer stops first: callbacks that still arrive get nothing from it, and the stream's own
  // end is not counted as a failure.
  if (buffer_) std::exchange(buffer_, nullptr)->stop();
  queue_.reset();
  target_.reset();
  restorePrevious();
}

std::optional<VoiceStatus> LoopbackVoiceRoute::status() {
  if (!buffer_) return std::nullopt;
  return buffer_->status();
}

bool LoopbackVoiceRoute::defaultInputIsLoopback() {
  auto device = loopback();
  return device && audio_.defaultInput() == device;
}

void LoopbackVoiceRoute::restorePrevious() {
  auto previous = defaults_.previousMic();
  if (!previous) return;
  auto devices = audio_.allDevices();
  // A sound server that cannot be asked says nothing about the devices: ask again later.
  if (!audio_.reachable()) return;
  std::string loopbackName(loopback_device::sourceName);
  if (contains(devices, loopbackName)) {
    auto current = audio_.defaultInput();
    if (!current) return;
    // A refused switch keeps the record for a later try. It is dropped once the microphone is
    // back, another input is in use, or either device is gone.
    if (*current == loopbackName && contains(devices, *previous) &&
        !audio_.setDefaultInput(*previous)) {
      return;
    }
  }
  defaults_.removePreviousMic();
}

std::optional<std::string> LoopbackVoiceRoute::loopback() {
  std::string name(loopback_device::sourceName);
  if (contains(audio_.allDevices(), name)) return name;
  return std::nullopt;
}

}  // namespace pavo
