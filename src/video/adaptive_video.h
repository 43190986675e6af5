#pragma once

#include <cstdint>
#include <vector>

#include "wire/control.h"

namespace pavo {

// Bitrate, stream scale and frame window size for a viewer on the automatic preset, decided
// from the ages of acknowledged frames. The 75th percentile of a window's ages is compared
// with `floor`, the link's base delay: a spread above 48 ms (or a long delay with the window
// full) is congestion, below 24 ms a clean window. A plain value; the host replaces it with a
// fresh one when a connection starts or the preset changes.
struct AdaptiveVideo {
  static constexpr std::int64_t initialBitrate = 10'000'000;
  static constexpr std::int64_t minimumBitrate = 1'500'000;
  static constexpr std::int64_t maximumBitrate = 14'000'000;
  static constexpr double evaluationInterval = 0.6;

  std::int64_t bitrate = initialBitrate;
  StreamScale scale = StreamScale::high;
  int limit = 6;
  int bad = 0;
  int good = 0;
  int starved = 0;
  int recovered = 0;
  double floor = 10000.0;
  double since = 0;
  std::vector<double> samples;
  int peak = 0;

  // One acknowledged frame: frames in flight, its age in ms, the uptime in seconds. Evaluates
  // at most every 0.6 s; the host reads bitrate, scale and limit afterwards.
  void measure(int inFlight, double ageMS, double now);

  bool operator==(const AdaptiveVideo&) const = default;

 private:
  void evaluate(double now);
  void onCongested();
  void onClean(double spread);
  void restartCollection(double now);
};

}  // namespace pavo
