#include "video/adaptive_video.h"

#include <algorithm>
#include <cmath>

namespace pavo {

namespace {

constexpr double congestedSpreadMS = 48;
constexpr double cleanSpreadMS = 24;
constexpr double longDelayMS = 145;
constexpr double framePeriodMS = 16.67;
constexpr std::int64_t starvedBitrate = 4'500'000;
constexpr std::int64_t lowScaleBitrate = 2'500'000;
constexpr std::int64_t recoveredBitrate = 7'000'000;

// The window holds about as many frames as fit in the base delay, at 60 frames per second.
int windowFor(double floorMS) {
  const auto frames = static_cast<int>(std::floor(std::min(floorMS, 100.0) / framePeriodMS));
  return std::clamp(frames + 3, 3, 6);
}

}  // namespace

void AdaptiveVideo::measure(int inFlight, double ageMS, double now) {
  if (!std::isfinite(ageMS) || ageMS < 0) return;
  floor = std::min(ageMS, floor);
  samples.push_back(ageMS);
  peak = std::max(peak, inFlight);
  if (now - since < evaluationInterval) return;
  if (samples.size() <= 3 && peak < limit) {
    restartCollection(now);  // too few samples and no full window
    return;
  }
  evaluate(now);
}

void AdaptiveVideo::evaluate(double now) {
  std::sort(samples.begin(), samples.end());
  const double p75 = samples[samples.size() * 3 / 4];
  const double spread = p75 - floor;
  const bool congested = spread > congestedSpreadMS || (p75 > longDelayMS && peak >= limit);
  limit = windowFor(floor);
  if (congested) {
    onCongested();
  } else {
    onClean(spread);
  }
  // Creeps up so the estimate follows a link whose delay rose, never above what was seen.
  floor = std::min(floor + 0.5, p75);
  restartCollection(now);
}

void AdaptiveVideo::onCongested() {
  bad += 1;
  good = 0;
  if (bad > 1) {
    bitrate = bitrate < 2'250'000 ? minimumBitrate : bitrate * 2 / 3;
    bad = 0;
  }
  recovered = 0;
  if (bitrate < starvedBitrate) {
    starved += 1;
    if (starved > 2) {
      scale = bitrate < lowScaleBitrate ? StreamScale::low : StreamScale::medium;
      starved = 0;
    }
  } else {
    starved = 0;
  }
}

void AdaptiveVideo::onClean(double spread) {
  bad = 0;
  if (spread < cleanSpreadMS) {
    good += 1;
    if (good > 4) {
      const std::int64_t step = bitrate < 3'600'000 ? 600'000 : bitrate / 6;
      bitrate = std::min(bitrate + step, maximumBitrate);
      good = 0;
    }
  } else {
    good = 0;
  }
  starved = 0;
  if (bitrate >= recoveredBitrate) {
    recovered += 1;
    if (recovered > 5) {
      scale = StreamScale::high;
      recovered = 0;
    }
  } else {
    recovered = 0;
  }
}

void AdaptiveVideo::restartCollection(double now) {
  since = now;
  samples.clear();  // keeps its storage for the next window
  peak = 0;
}

}  // namespace pavo
