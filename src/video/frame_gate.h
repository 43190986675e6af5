#pragma once

#include "video/video_frame.h"

namespace pavo {

// The encoder's admission rule: at most two frames in flight, and only the newest captured
// frame waits. Used on the encoder's queue only.
class FrameGate {
 public:
  static constexpr int maxInFlight = 2;

  // Keeps `frame` as the one waiting, dropping any older one.
  void offer(SharedFrame frame);
  // The waiting frame, counted as in flight; none while two are in flight or none waits.
  SharedFrame take();
  // One frame in flight has been released.
  void release();

  int pending() const { return pending_; }
  bool hasWaiting() const { return latest_ != nullptr; }

 private:
  int pending_ = 0;
  SharedFrame latest_;
};

// Places keyframes at least every 120 frames or 2 seconds.
class KeyframeClock {
 public:
  static constexpr int maxInterval = 120;
  static constexpr double maxDuration = 2.0;

  bool due(double time) const;
  void record(bool keyframe, double time);

 private:
  bool seen_ = false;
  double lastTime_ = 0;
  int sinceLast_ = 0;  // frames after the last keyframe
};

}  // namespace pavo
