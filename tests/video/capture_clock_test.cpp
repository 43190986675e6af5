#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "video/frame_gate.h"

namespace pavo {
namespace {

constexpr double t = CaptureClock::interval;

// The capture loop's use of the clock against a painter whose frames arrive at `arrivals`
// (sorted); each capture keeps the loop busy for `busy` seconds. For every painter frame, the
// wait until a capture began that shows it; and when the captures began.
struct Run {
  std::vector<double> waits;
  std::vector<double> captures;
};

Run capture(const std::vector<double>& arrivals, double busy) {
  CaptureClock clock;
  Run run;
  std::size_t next = 0;   // the first painter frame not yet seen
  std::size_t shown = 0;  // the first painter frame no capture shows yet
  double now = 0;
  while (next < arrivals.size() || clock.pending()) {
    const double wake =
        clock.pending() ? now + clock.delay(now) : std::numeric_limits<double>::infinity();
    if (next < arrivals.size() && arrivals[next] <= wake) {
      now = std::max(now, arrivals[next++]);
      clock.changed(now);
      continue;
    }
    now = wake;
    for (; shown < next; ++shown) run.waits.push_back(now - arrivals[shown]);
    run.captures.push_back(now);
    clock.captured(now);
    now += busy;
    bool during = false;
    for (; next < arrivals.size() && arrivals[next] <= now; ++next) during = true;
    if (during) clock.changedDuringCapture(now);
  }
  return run;
}

std::vector<double> painter(int frames, double start, const std::function<double(int)>& jitter) {
  std::vector<double> arrivals;
  for (int i = 0; i < frames; ++i) arrivals.push_back(start + i * t + jitter(i));
  return arrivals;
}

TEST(CaptureClock, AChangeAfterAQuietSpellGoesAtOnce) {
  CaptureClock clock;
  clock.changed(10.0);
  EXPECT_EQ(clock.delay(10.0), 0);
  clock.captured(10.0);
  EXPECT_FALSE(clock.pending());
  clock.changed(10.0 + t / 2);
  EXPECT_NEAR(clock.delay(10.0 + t / 2), t / 4, 1e-9) << "never two frames within 3/4 interval";
  clock.captured(10.0 + 3 * t / 4);
  clock.changed(11.0);
  EXPECT_EQ(clock.delay(11.0), 0);
}

// A painter at 60 Hz whose frames come up to 1.5 ms early or late: every frame is taken the
// moment it is seen, and none is skipped.
TEST(CaptureClock, AJitteryPainterAt60HzIsFollowedAtOnceAt60FramesPerSecond) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-0.0015, 0.0015);
  auto run = capture(painter(600, 1.0, [&](int) { return jitter(random); }), 0.004);
  EXPECT_EQ(run.captures.size(), 600u);
  for (double wait : run.waits) ASSERT_LT(wait, 1e-9);
}

// Another change takes a frame just before the painter's; the painter's frame lands during
// that capture. The clock must not settle just ahead of the painter's frames, where each would
// wait most of an interval: after one held frame every frame is taken at once again.
TEST(CaptureClock, AChangeThatLandsDuringACaptureDoesNotLockThePhase) {
  auto arrivals = painter(300, 1.0, [](int) { return 0.0; });
  arrivals.insert(arrivals.begin() + 10, 1.0 + 10 * t - 0.001);
  auto run = capture(arrivals, 0.004);
  ASSERT_EQ(run.waits.size(), arrivals.size());
  for (std::size_t i = 13; i < run.waits.size(); ++i) ASSERT_LT(run.waits[i], 1e-9) << i;
  EXPECT_GE(run.captures.size(), 298u) << "60 frames/s kept";
}

// A change just before the painter's first frame puts the turns out of step: its frames would
// each wait the same few ms for ever. Within a few frames (one held for an interval), each is
// taken at once.
TEST(CaptureClock, TurnsOutOfStepWithAPainterAt60HzFallBackInStep) {
  for (double before : {0.006, 0.010}) {
    auto arrivals = painter(300, 1.0, [](int) { return 0.0; });
    arrivals.insert(arrivals.begin(), 1.0 - before);
    auto run = capture(arrivals, 0.004);
    ASSERT_EQ(run.waits.size(), arrivals.size());
    for (std::size_t i = 6; i < run.waits.size(); ++i) {
      ASSERT_LT(run.waits[i], 1e-9) << i << ", " << before << " s before";
    }
    EXPECT_GE(run.captures.size(), 298u) << "60 frames/s kept";
  }
}

// A lone change soon after a capture waits only for its turn.
TEST(CaptureClock, ALoneLateChangeIsNotHeld) {
  CaptureClock clock;
  clock.changed(10.0);
  clock.captured(10.0);
  clock.changed(10.004);
  EXPECT_NEAR(clock.delay(10.004), 3 * t / 4 - 0.004, 1e-9);
}

// Changes faster than the painter's 60 Hz (a drag at the pointer's rate) keep 60 frames/s.
TEST(CaptureClock, ChangesEvery8MsAreTakenAt60FramesPerSecond) {
  auto run = capture(painter(1200, 1.0, [](int i) { return -i * (t - 0.008); }), 0.0015);
  ASSERT_GE(run.captures.size(), 2u);
  const double span = run.captures.back() - run.captures.front();
  EXPECT_GE(double(run.captures.size()), 0.95 * span / t);
}

TEST(CaptureClock, ContinuousChangeNeverExceeds60FramesPerSecond) {
  auto run = capture(painter(10'000, 1.0, [](int i) { return -i * (t - 0.001); }), 0.002);
  ASSERT_FALSE(run.captures.empty());
  const double span = run.captures.back() - run.captures.front();
  EXPECT_LE(double(run.captures.size()), span / t + 2);
  for (std::size_t i = 1; i < run.captures.size(); ++i) {
    ASSERT_GE(run.captures[i] - run.captures[i - 1], 3 * t / 4 - 1e-9);
  }
}

}  // namespace
}  // namespace pavo
