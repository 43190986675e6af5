/*
 * Stores received PCM in a ring: append writes behind the newest byte and fill reads from the
 * oldest. While unprimed, fill gives silence and waits; once primed it gives audio until it runs
 * short, which sends it back to waiting with a higher threshold.
 */
#include "voice/voice_buffer.h"

#include <algorithm>
#include <cstring>

#include "voice/voice_pcm.h"

namespace pavo {
namespace {

// fill measures its wait by counting calls, so this must match the length of one output buffer.
constexpr int callbackMS = 10;
constexpr int thresholdStepMS = 20;

int millisecondsOf(std::size_t bytes) {
  return static_cast<int>(bytes / static_cast<std::size_t>(VoicePCM::bytesPerMS));
}

}  // namespace

VoiceBuffer::VoiceBuffer() : ring_(std::make_unique<std::uint8_t[]>(maxBufferedBytes)) {}

void VoiceBuffer::append(std::span<const std::uint8_t> data) {
  std::lock_guard guard(lock_);
  if (stopped_) return;
  std::size_t total = count_ + data.size();
  if (total > maxBufferedBytes) {
    // With 47000 bytes held and 2000 arriving, the oldest 1000 leave the ring. If 50000 arrive at
    // an empty ring, their own first 2000 are skipped instead.
    std::size_t excess = total - maxBufferedBytes;
    status_.discardedBytes += static_cast<std::int64_t>(excess);
    std::size_t fromRing = std::min(excess, count_);
    dropFront(fromRing);
    data = data.subspan(excess - fromRing);
  }
  pushBack(data);
  status_.bufferedMS = millisecondsOf(count_);
}

bool VoiceBuffer::fill(std::span<std::uint8_t> destination) {
  std::lock_guard guard(lock_);
  if (stopped_) return false;
  status_.callbacks += 1;
  if (!primed_) {
    bool enough = count_ >= static_cast<std::size_t>(thresholdMS_ * VoicePCM::bytesPerMS);
    // At 40 ms playback needs 3840 bytes and 30 ms of waiting: three silent calls with data
    // present, then audio in the fourth. An empty ring does not advance the wait.
    if (count_ == 0 || waitingMS_ < thresholdMS_ - callbackMS || !enough) {
      if (count_ != 0) waitingMS_ += callbackMS;
      std::memset(destination.data(), 0, destination.size());
      return true;
    }
    primed_ = true;
  }
  std::size_t n = std::min(destination.size(), count_);
  popFront(destination.data(), n);
  status_.playedBytes += static_cast<std::int64_t>(n);
  status_.bufferedMS = millisecondsOf(count_);
  if (n < destination.size()) {
    std::memset(destination.data() + n, 0, destination.size() - n);
    status_.underruns += 1;
    // Five underruns take the threshold from 40 to 140 ms; it never comes down again.
    thresholdMS_ = std::min(thresholdMS_ + thresholdStepMS, maxThresholdMS);
    primed_ = false;
    waitingMS_ = 0;
  }
  return true;
}

void VoiceBuffer::markFailed() {
  std::lock_guard guard(lock_);
  if (!stopped_) status_.failed = true;
}

void VoiceBuffer::stop() {
  std::lock_guard guard(lock_);
  stopped_ = true;
  head_ = 0;
  count_ = 0;
}

VoiceBuffer::Status VoiceBuffer::status() const {
  std::lock_guard guard(lock_);
  return status_;
}

void VoiceBuffer::dropFront(std::size_t n) {
  head_ = (head_ + n) % maxBufferedBytes;
  count_ -= n;
}

void VoiceBuffer::pushBack(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  // The caller has made room. With the tail at 47500, 960 bytes split into 500 at the end and 460
  // at the start.
  std::size_t tail = (head_ + count_) % maxBufferedBytes;
  std::size_t first = std::min(data.size(), maxBufferedBytes - tail);
  std::memcpy(ring_.get() + tail, data.data(), first);
  std::memcpy(ring_.get(), data.data() + first, data.size() - first);
  count_ += data.size();
}

// n must not exceed count_.
void VoiceBuffer::popFront(std::uint8_t* out, std::size_t n) {
  std::size_t first = std::min(n, maxBufferedBytes - head_);
  std::memcpy(out, ring_.get() + head_, first);
  std::memcpy(out + first, ring_.get(), n - first);
  dropFront(n);
}

}  // namespace pavo
