/*
 * Feeds delay measurements into an AdaptiveVideo and reads its public fields to check how bitrate,
 * scale, in-flight limit and delay floor respond. Feeder pairs one controller with a clock, and
 * most tests prime it first, so that the opening measurement sets the floor and starts a window
 * with no samples. Whole windows of ages follow, and the gap between their 75th percentile and the
 * floor makes a window clean, congested or neither. Decisions need runs of such windows, so tests
 * either repeat windows or write bitrate, scale and counters directly to start partway.
 */
#include "video/adaptive_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pavo {
namespace {

// Feeds an AdaptiveVideo whole collection windows on a clock of exact binary fractions.
struct Feeder {
  AdaptiveVideo video;
  double now = 1000.0;

  // The first measurement after a reset closes a window at once (since starts at 0).
  void prime(double ageMS) { video.measure(1, ageMS, now); }

  // One window: every age but the last inside it, the last one closing it.
  void window(const std::vector<double>& ages, int inFlight = 1) {
    // The ages must not be empty, because the last one is read with back(). The others share one
    // timestamp 0.25 s into the window, too early to close it, and the last arrives at 0.625 s and
    // does. A window is still open at 0.5 s, as AgesAccumulateUntilTheWindowCloses shows.
    const double start = now;
    for (std::size_t i = 0; i + 1 < ages.size(); ++i)
      video.measure(inFlight, ages[i], start + 0.25);
    now = start + 0.625;
    video.measure(inFlight, ages.back(), now);
  }

  void windows(int count, const std::vector<double>& ages, int inFlight = 1) {
    for (int i = 0; i < count; ++i) window(ages, inFlight);
  }
};

const std::vector<double> steady = {20, 20, 20, 20};
const std::vector<double> congested = {10, 10, 10, 100};  // p75 100, floor 10
const std::vector<double> uneven = {10, 10, 10, 40};      // spread 30: neither clean nor congested

TEST(AdaptiveVideo, StartsAtTheBalancedPreset) {
  const AdaptiveVideo video;
  EXPECT_EQ(video.bitrate, 10'000'000);
  EXPECT_EQ(video.scale, StreamScale::high);
  EXPECT_EQ(video.limit, 6);
  // A floor this high lets the first ordinary age replace it, as 35 does in the next test.
  EXPECT_EQ(video.floor, 10000.0);
  EXPECT_EQ(video.since, 0);
  EXPECT_TRUE(video.samples.empty());
  EXPECT_EQ(video.peak, 0);
}

TEST(AdaptiveVideo, FirstMeasurementSetsFloorAndOnlyClosesTheWindow) {
  Feeder f;
  f.prime(35);
  EXPECT_EQ(f.video.floor, 35);
  EXPECT_EQ(f.video.since, 1000.0);
  EXPECT_TRUE(f.video.samples.empty());
  EXPECT_EQ(f.video.peak, 0);
  EXPECT_EQ(f.video.limit, 6);  // nothing decided
  EXPECT_EQ(f.video.good, 0);
}

TEST(AdaptiveVideo, FirstMeasurementWithAFullWindowIsEvaluated) {
  AdaptiveVideo video;
  // Six in flight reach the starting limit of 6, so this lone sample is evaluated although the
  // window holds nothing else. The floor becomes 20, which brings the limit down to 4.
  video.measure(6, 20, 1000.0);
  EXPECT_EQ(video.good, 1);
  EXPECT_EQ(video.limit, 4);
  EXPECT_EQ(video.since, 1000.0);
  EXPECT_TRUE(video.samples.empty());
}

TEST(AdaptiveVideo, AgesAccumulateUntilTheWindowCloses) {
  Feeder f;
  f.prime(20);
  f.video.measure(2, 30, 1000.25);
  f.video.measure(4, 25, 1000.5);
  EXPECT_EQ(f.video.samples, (std::vector<double>{30, 25}));
  EXPECT_EQ(f.video.peak, 4);
  EXPECT_EQ(f.video.since, 1000.0);
}

TEST(AdaptiveVideo, FewSamplesWithoutAFullWindowDecideNothing) {
  Feeder three;
  three.prime(20);
  // Three samples with 5 in flight, one short of the limit, are too little to judge. The window
  // still closes: its start moves on and the samples and peak are dropped, not carried into the
  // next one.
  three.window({20, 20, 20}, 5);
  EXPECT_EQ(three.video.good, 0);
  EXPECT_EQ(three.video.limit, 6);
  EXPECT_EQ(three.video.since, 1000.625);
  EXPECT_TRUE(three.video.samples.empty());
  EXPECT_EQ(three.video.peak, 0);

  Feeder four;
  four.prime(20);
  four.window({20, 20, 20, 20}, 5);
  EXPECT_EQ(four.video.good, 1);
  EXPECT_EQ(four.video.limit, 4);

  Feeder full;
  full.prime(20);
  // The same three ages count once 6 are in flight, since a full window makes up for the missing
  // fourth sample.
  full.window({20, 20, 20}, 6);
  EXPECT_EQ(full.video.good, 1);
}

TEST(AdaptiveVideo, InvalidAgesChangeNothing) {
  Feeder f;
  f.prime(20);
  f.video.measure(3, 30, 1000.25);
  const AdaptiveVideo before = f.video;
  for (double age : {-1.0, -0.0001, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    // Were the age accepted, 1002.0 with 6 in flight would close the window opened at 1000.0 and
    // evaluate it. Comparing the whole object shows that bad ages leave even the peak and the
    // window start alone.
    f.video.measure(6, age, 1002.0);
    EXPECT_EQ(f.video, before) << age;
  }
  f.video.measure(3, 0, 1000.5);  // zero is a valid age
  EXPECT_EQ(f.video.floor, 0);
}

TEST(AdaptiveVideo, SteadyAgesRaiseTheBitrateToTheCap) {
  struct Checkpoint {
    int evaluations;
    std::int64_t bitrate;
  };
  // Each fifth clean evaluation adds a sixth, rounded down: 10,000,000 + 1,666,666 = 11,666,666,
  // then + 1,944,444 = 13,611,110. The next step would pass 15.8 million and is cut to the cap of
  // 14,000,000.
  const Checkpoint checkpoints[] = {{4, 10'000'000},  {5, 11'666'666},  {9, 11'666'666},
                                    {10, 13'611'110}, {14, 13'611'110}, {15, 14'000'000},
                                    {25, 14'000'000}};
  Feeder f;
  f.prime(20);
  int done = 0;
  for (const auto& checkpoint : checkpoints) {
    // Checkpoints count evaluations from the start, so only the difference from the previous one
    // is run.
    f.windows(checkpoint.evaluations - done, steady);
    done = checkpoint.evaluations;
    EXPECT_EQ(f.video.bitrate, checkpoint.bitrate) << done << " evaluations";
  }
  EXPECT_EQ(f.video.scale, StreamScale::high);
}

TEST(AdaptiveVideo, PersistentCongestionLowersBitrateThenScale) {
  struct Step {
    std::int64_t bitrate;
    StreamScale scale;
  };
  // Every second congested evaluation keeps two thirds of the bitrate, rounded down, until
  // 1,975,308 would give 1,316,872 and the minimum of 1,500,000 holds. Medium comes together with
  // the cut to 2,962,962, but low comes one evaluation after the cut to 1,975,308.
  const Step steps[] = {
      {10'000'000, StreamScale::high},  {6'666'666, StreamScale::high},
      {6'666'666, StreamScale::high},   {4'444'444, StreamScale::high},
      {4'444'444, StreamScale::high},   {2'962'962, StreamScale::medium},
      {2'962'962, StreamScale::medium}, {1'975'308, StreamScale::medium},
      {1'975'308, StreamScale::low},    {1'500'000, StreamScale::low},
      {1'500'000, StreamScale::low},    {1'500'000, StreamScale::low},
  };
  Feeder f;
  f.prime(10);
  int evaluation = 0;
  for (const Step& step : steps) {
    f.window(congested);
    ++evaluation;
    EXPECT_EQ(f.video.bitrate, step.bitrate) << "evaluation " << evaluation;
    EXPECT_EQ(f.video.scale, step.scale) << "evaluation " << evaluation;
  }
}

TEST(AdaptiveVideo, CongestionAtTwoMegabitsFallsToTheFloorRate) {
  Feeder f;
  f.prime(10);
  // Two thirds of 2,000,000 is 1,333,333, below the minimum, so the first cut already lands on
  // 1,500,000 and the second cannot go lower.
  f.video.bitrate = 2'000'000;
  f.windows(2, congested);
  EXPECT_EQ(f.video.bitrate, 1'500'000);
  f.windows(2, congested);
  EXPECT_EQ(f.video.bitrate, 1'500'000);
}

TEST(AdaptiveVideo, LongDelayCountsAsCongestionOnlyWithAFullWindow) {
  Feeder full;
  full.prime(150);
  // Ages equal to the floor give a spread of 0, so only the long delay itself can make this window
  // bad.
  full.window({150, 150, 150, 150}, 6);
  EXPECT_EQ(full.video.bad, 1);

  Feeder open;
  open.prime(150);
  open.window({150, 150, 150, 150}, 5);
  EXPECT_EQ(open.video.bad, 0);
  EXPECT_EQ(open.video.good, 1);
}

TEST(AdaptiveVideo, WindowSizeFollowsTheFloor) {
  struct Case {
    double floorMS;
    int limit;
  };
  // The expected limits fit the floor counted in 60ths of a second, rounded up, plus 2, kept
  // within 3 to 6. For example, 40 ms is 2.4 intervals, so 3 + 2 = 5, while 16.67 ms just passes
  // one interval and gives 4.
  const Case cases[] = {{0, 3},  {10, 3}, {16.6, 3}, {16.67, 4}, {40, 5},
                        {50, 5}, {51, 6}, {100, 6},  {250, 6}};
  for (const auto& c : cases) {
    Feeder f;
    f.prime(c.floorMS);
    f.window({c.floorMS, c.floorMS, c.floorMS, c.floorMS});
    EXPECT_EQ(f.video.limit, c.limit) << c.floorMS << " ms";
  }
}

TEST(AdaptiveVideo, P75PicksIndexThreeQuartersOfTheSortedSamples) {
  struct Case {
    std::vector<double> ages;
    bool congested;
  };
  // floor 10 throughout; index 3n/4 decides whether the spread exceeds 48 ms.
  const Case cases[] = {
      {{100, 10, 10, 10}, true},                           // n 4: the largest
      {{10, 10, 10, 10, 10, 10, 10, 59, 100, 100}, true},  // n 10: index 7 is 59
      {{10, 10, 10, 10, 10, 10, 10, 58, 100, 100}, false},
      {{10, 10, 100, 10, 10, 10, 10, 10}, false},  // n 8: index 6 is 10
  };
  for (const auto& c : cases) {
    Feeder f;
    f.prime(10);
    // With ten samples the index is 30 / 4 = 7. An age of 59 there lies 49 above the floor and is
    // congested; 58 lies exactly 48 above and is not.
    f.window(c.ages);
    EXPECT_EQ(f.video.bad, c.congested ? 1 : 0) << c.ages.size() << " samples";
  }
}

TEST(AdaptiveVideo, DecreaseAndIncreaseNeedUnbrokenRuns) {
  Feeder f;
  f.prime(10);
  for (int i = 0; i < 4; ++i) {
    f.window(congested);
    f.window(uneven);  // breaks the congested run
  }
  EXPECT_EQ(f.video.bitrate, 10'000'000);
  for (int i = 0; i < 3; ++i) {
    // Four clean windows stop one short of the five that raise the bitrate, just as a single
    // congested window above stops one short of a cut.
    f.windows(4, {10, 10, 10, 10});
    f.window(uneven);  // breaks the clean run
  }
  EXPECT_EQ(f.video.bitrate, 10'000'000);
}

TEST(AdaptiveVideo, SlowStepBelowThreePointSixMegabits) {
  Feeder f;
  f.prime(20);
  // A sixth of 1,500,000 would add only 250,000, but the smallest raise is 600,000. The two steps
  // meet at 3,600,000.
  f.video.bitrate = 1'500'000;
  f.windows(5, steady);
  EXPECT_EQ(f.video.bitrate, 2'100'000);
}

TEST(AdaptiveVideo, CongestionBetweenTwoAndAHalfAndFourAndAHalfRaisesLowToMedium) {
  Feeder f;
  f.prime(10);
  f.video.scale = StreamScale::low;
  f.video.bitrate = 4'000'000;
  f.video.starved = 2;
  // One congested window is too few to cut the bitrate, so 4,000,000 stays in the range where low
  // is given up for medium, and the starved count starts over.
  f.window(congested);
  EXPECT_EQ(f.video.scale, StreamScale::medium);
  EXPECT_EQ(f.video.starved, 0);
}

TEST(AdaptiveVideo, ScaleReturnsToHighAfterSixUncongestedEvaluationsAtSevenMegabits) {
  struct Case {
    std::int64_t bitrate;
    StreamScale after6;
  };
  // The threshold is inclusive: one bit per second less keeps the scale low.
  const Case cases[] = {{7'000'000, StreamScale::high}, {6'999'999, StreamScale::low}};
  for (const auto& c : cases) {
    Feeder f;
    f.prime(10);
    f.video.scale = StreamScale::low;
    f.video.bitrate = c.bitrate;
    f.windows(5, uneven);
    EXPECT_EQ(f.video.scale, StreamScale::low) << c.bitrate;
    f.window(uneven);
    EXPECT_EQ(f.video.scale, c.after6) << c.bitrate;
    EXPECT_EQ(f.video.bitrate, c.bitrate) << "spread 30 ms neither raises nor lowers";
  }
}

TEST(AdaptiveVideo, FloorCreepsTowardsARisenDelay) {
  Feeder f;
  f.prime(20);
  const std::vector<double> risen = {30, 30, 30, 30};
  for (double expected : {20.5, 21.0, 21.5}) {
    // The floor drops to a lower age at once but rises by at most 0.5 ms per window, so a lasting
    // delay of 30 is only slowly taken as normal. From 21.5 the next step would reach 22.0, which
    // the window of 21.7 below holds back.
    f.window(risen);
    EXPECT_EQ(f.video.floor, expected);
  }
  f.window({21.7, 21.7, 21.7, 21.7});
  EXPECT_EQ(f.video.floor, 21.7);  // never above p75
}

TEST(AdaptiveVideo, SamplesKeepTheirStorageBetweenWindows) {
  Feeder f;
  f.prime(20);
  f.window(std::vector<double>(36, 20.0));
  EXPECT_TRUE(f.video.samples.empty());
  EXPECT_GE(f.video.samples.capacity(), 36u);
}

}  // namespace
}  // namespace pavo
