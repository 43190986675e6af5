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

// When a capture takes a changed screen: a rate limit of 60 frames per second with a little
// slack, as network shapers count cells. Each capture moves a theoretical time `due_` one
// interval past the later of itself and the previous `due_`, and a change may be taken from
// `slack` before `due_`. So a change after a quiet spell goes at once; under continuous change
// the captures follow the changes' own arrival, a painter's frames that come up to `slack` early
// are still taken at once, the average stays at most 60 frames/s and no two frames are closer
// than 3/4 interval.
// The turns alone would keep whatever step they fell into with a painter at 60 Hz: once behind
// its frames, every frame would wait the same part of an interval for ever. So a change is held
// until one interval after it was seen, where the painter's next frame lands, when:
//  - it arrived while the previous frame was being taken (taken sooner, the capture would settle
//    just ahead of each of the painter's frames), or
//  - it would wait more than `outOfStep` for its turn, and so did the previous capture's change
//    (one late change alone is not a painter out of step).
// Held, the capture lands just behind the painter's next frame once, and the slack keeps it
// there. Another change seen while one is held is continuous change, which the turns take as
// they come. Times are system uptime in seconds.
class CaptureClock {
 public:
  static constexpr double interval = 1.0 / 60;
  static constexpr double slack = interval / 4;
  static constexpr double outOfStep = 0.001;

  // A change was noticed at `now`; one pending change stands for all until it is captured.
  void changed(double now);
  // A change was noticed at `now`, the end of a capture it arrived during.
  void changedDuringCapture(double now);
  bool pending() const { return pending_; }
  // Seconds from `now` until the pending change may be captured; 0 when at once.
  double delay(double now) const { return std::max({0.0, due_ - slack - now, held_ - now}); }
  // The pending change was captured at `now`.
  void captured(double now);

 private:
  static constexpr double never = -std::numeric_limits<double>::infinity();

  bool pending_ = false;
  bool heldDuringCapture_ = false;
  bool lastWaitedLong_ = false;  // the previous capture's change waited more than `outOfStep`
  double seen_ = never;          // when the pending change was noticed
  double due_ = never;
  double held_ = never;
};

}  // namespace pavo
