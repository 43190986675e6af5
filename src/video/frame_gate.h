#pragma once

#include <algorithm>
#include <limits>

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

// When a capture takes a changed screen: at most 60 frames per second, each frame due 1/60 s
// after the one before it was due. A change after a quiet spell is therefore taken at once, not
// on the next tick of a fixed grid, and under continuous change the frames keep an even
// cadence that follows the changes' own phase; waking late for one frame does not push the
// later ones back. Times are system uptime in seconds.
class CaptureClock {
 public:
  static constexpr double interval = 1.0 / 60;

  // A change was noticed at `now`; one pending change stands for all until it is captured.
  void changed(double now) {
    if (!pending_) first_ = now;
    pending_ = true;
  }
  bool pending() const { return pending_; }
  // Seconds from `now` until the pending change may be captured; 0 when at once.
  double delay(double now) const { return std::max(0.0, due_ - now); }
  // The pending change was captured.
  void captured() {
    due_ = std::max(first_, due_) + interval;
    pending_ = false;
  }

 private:
  bool pending_ = false;
  double first_ = 0;  // when the pending change was first noticed
  double due_ = -std::numeric_limits<double>::infinity();
};

}  // namespace pavo
