/*
 * Small state machines that decide which frame goes to the encoder, when a keyframe is due and
 * when a changed screen is captured. None reads a clock: callers supply the times and report each
 * event.
 */
#include "video/frame_gate.h"

#include <utility>

namespace pavo {

void FrameGate::offer(SharedFrame frame) {
  latest_ = std::move(frame);
}

SharedFrame FrameGate::take() {
  if (pending_ >= maxInFlight || latest_ == nullptr) return nullptr;
  ++pending_;
  return std::exchange(latest_, nullptr);
}

void FrameGate::release() {
  if (pending_ > 0) --pending_;
}

bool KeyframeClock::due(double time) const {
  // Counts the frame being asked about: after 119 frames that were not keyframes, the next is due.
  return !seen_ || sinceLast_ + 1 >= maxInterval || time - lastTime_ >= maxDuration;
}

void KeyframeClock::record(bool keyframe, double time) {
  if (keyframe) {
    seen_ = true;
    lastTime_ = time;
    sinceLast_ = 0;
  } else {
    ++sinceLast_;
  }
}

void CaptureClock::changed(double now) {
  if (pending_) {
    if (!heldDuringCapture_) held_ = never;
    return;
  }
  pending_ = true;
  seen_ = now;
  if (lastWaitedLong_ && due_ - slack - now > outOfStep) held_ = now + interval;
}

// Comes after captured() for the capture it arrived during, which would otherwise clear the
// pending change and its hold.
void CaptureClock::changedDuringCapture(double now) {
  pending_ = true;
  seen_ = now;
  heldDuringCapture_ = true;
  held_ = now + interval;
}

void CaptureClock::captured(double now) {
  lastWaitedLong_ = now - seen_ > outOfStep;
  due_ = std::max(now, due_) + interval;
  held_ = never;
  heldDuringCapture_ = false;
  pending_ = false;
}

}  // namespace pavo
