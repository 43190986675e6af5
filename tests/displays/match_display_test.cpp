/*
 * Checks how a display mode is chosen for a viewport and how `MatchDisplay` switches to it and
 * back. The first tests call `chooseModeSize` on bare sizes; the later ones go through `apply` and
 * `restore` over `FakeModes`, which records accepted switches. `apply` remembers the mode it found
 * first, and `restore` returns to it unless something else has changed the mode meanwhile. Tests
 * imitate such a change by writing `current` directly, which leaves no entry in `set`.
 */
#include "displays/match_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pavo {
namespace {

constexpr DisplayID screen = 7;
constexpr DisplayID unknown = 99;

// `density` is pixels per point: a width of 1920 at density 2 has 3840 pixels. `usable` keeps its
// default.
DisplayMode mode(std::int32_t id, double width, double height, double rate = 60,
                 double density = 1) {
  return {.id = id,
          .width = width,
          .height = height,
          .pixelWidth = width * density,
          .pixelHeight = height * density,
          .refreshRate = rate};
}

// The modes of every display but `unknown`, which share one state; `set` records every switch
// and may refuse.
class FakeModes final : public DisplayModes {
 public:
  std::vector<DisplayMode> modes;
  std::int32_t current = 0;
  bool refuse = false;
  std::vector<std::int32_t> set;

  // A `current` that matches no listed id, such as 0, means no current mode.
  std::optional<DisplayMode> currentMode(DisplayID display) override {
    if (display == unknown) return std::nullopt;
    for (const auto& each : modes) {
      if (each.id == current) return each;
    }
    return std::nullopt;
  }
  std::vector<DisplayMode> allModes(DisplayID display) override {
    return display == unknown ? std::vector<DisplayMode>{} : modes;
  }
  bool setMode(DisplayID, const DisplayMode& chosen) override {
    // Refusal comes before recording, so `set` holds only switches that took effect.
    if (refuse) return false;
    set.push_back(chosen.id);
    current = chosen.id;
    return true;
  }
};

// The laptop-like list: 1024 × 768 … 1920 × 1200, all usable at 60 Hz and one density.
std::vector<DisplayMode> laptopModes() {
  // Ids start at 1 but positions at 0: 1920 × 1080 has id 6 and index 5.
  return {mode(1, 1024, 768),  mode(2, 1280, 800),  mode(3, 1440, 900), mode(4, 1512, 982),
          mode(5, 1728, 1117), mode(6, 1920, 1080), mode(7, 1920, 1200)};
}

TEST(ChooseModeSize, PicksTheShapeOfTheViewportThenAWidthNearItsOwn) {
  std::vector<ModeSize> sizes;
  for (const auto& each : laptopModes()) sizes.push_back({each.width, each.height});
  struct Case {
    double width, height;
    std::size_t chosen;
  };
  // 844 × 390 has the ratio 2.16, and 1920 × 1080 with 1.78 is the widest shape on offer. 390 ×
  // 844 is taller than any of them, so it gets 1024 × 768, the least wide at 1.33. 1180 × 820 is
  // 1.44, closest to the 1.54 of 1512 × 982.
  for (auto [width, height, chosen] :
       {Case{844, 390, 5}, Case{390, 844, 0}, Case{1366, 1024, 0}, Case{1180, 820, 3}}) {
    EXPECT_EQ(chooseModeSize(sizes, width, height), chosen) << width << " x " << height;
  }
}

TEST(ChooseModeSize, NothingSmallAndNoEmptyViewport) {
  // 1024 × 640 is ruled out although 1024 × 768 is chosen above, so the height alone can make a
  // size too small.
  std::vector<ModeSize> small = {{1024, 640}, {800, 600}, {640, 480}};
  EXPECT_EQ(chooseModeSize(small, 844, 390), std::nullopt);
  std::vector<ModeSize> sizes = {{1024, 768}};
  for (auto [width, height] : {std::pair{0.0, 390.0}, {844.0, 0.0}, {-1.0, 390.0}}) {
    EXPECT_EQ(chooseModeSize(sizes, width, height), std::nullopt) << width << " x " << height;
  }
}

TEST(ChooseModeSize, EqualScoresKeepTheEarlierSize) {
  // Both have the ratio 1.6, the same as 1000 × 625, so nothing but their order can decide.
  std::vector<ModeSize> twins = {{1280, 800}, {1280, 800}};
  EXPECT_EQ(chooseModeSize(twins, 1000, 625), 0u);
}

class MatchDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    modes.modes = laptopModes();
    // Starts at 1920 × 1200, so that matching 844 × 390 needs a real switch, to id 6.
    modes.current = 7;
  }
  FakeModes modes;
  // Declared after `modes`, which it is built on and must not outlive.
  MatchDisplay sizing{modes};
};

TEST_F(MatchDisplayTest, OtherRatesAndDensitiesAreNeverChosen) {
  // Each fits 844 × 390 better than 1920 × 1080 does.
  modes.modes.push_back(mode(20, 2160, 1000, 50));
  // Both added modes have the ratio 2.16, almost the viewport's own, but one runs at 50 Hz and the
  // other has density 2, while the current mode has 60 Hz and density 1.
  modes.modes.push_back(mode(21, 2160, 1000, 60, 2));
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  EXPECT_EQ(modes.current, 6);
}

TEST_F(MatchDisplayTest, UnusableModesAreNeverChosen) {
  modes.modes[5].usable = false;  // 1920 × 1080
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  EXPECT_NE(modes.current, 6);
}

TEST_F(MatchDisplayTest, TwoAppliesThenRestoreGiveTheFirstModeBack) {
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  ASSERT_TRUE(sizing.apply(screen, 1180, 820));
  // The second `apply` starts from mode 6, yet `restore` goes back to 7, the mode before the first
  // one. That return is the third entry in `set`; the repeated `restore` adds none.
  EXPECT_EQ(modes.set, (std::vector<std::int32_t>{6, 4}));
  EXPECT_TRUE(sizing.restore());
  EXPECT_EQ(modes.current, 7);
  EXPECT_TRUE(sizing.restore());  // nothing left to restore
  EXPECT_EQ(modes.set.size(), 3u);
}

TEST_F(MatchDisplayTest, TheModeInUseChangesNothingAndStartsNoMatching) {
  modes.current = 6;
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  EXPECT_TRUE(modes.set.empty());
  // No switch was made, so there is no earlier mode to return to and `restore` simply succeeds.
  EXPECT_TRUE(sizing.restore());
  EXPECT_TRUE(modes.set.empty());
}

TEST_F(MatchDisplayTest, AModeChangedOutsidePausesMatchingAndIsLeftInPlace) {
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  modes.current = 2;  // by hand
  // Finds mode 2 where it had left 6, and so takes the change for someone else's. The later
  // `restore` succeeds without going back to 7.
  auto second = sizing.apply(screen, 1180, 820);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Display changed on the Mac. Match Display paused.");
  EXPECT_EQ(modes.current, 2);
  EXPECT_TRUE(sizing.restore());
  EXPECT_EQ(modes.current, 2);
}

TEST_F(MatchDisplayTest, AnotherDisplayWhileMatchingPausesToo) {
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  // The fake shares one state between displays, so the mode still agrees and only the other id can
  // cause the pause.
  EXPECT_EQ(sizing.apply(screen + 1, 844, 390).error().message,
            "Display changed on the Mac. Match Display paused.");
  EXPECT_TRUE(sizing.restore());
  EXPECT_EQ(modes.set.size(), 1u);
}

TEST_F(MatchDisplayTest, RestoreLeavesAModeChangedOutsideAlone) {
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  modes.current = 2;
  // Here no second `apply` has noticed the change, so `restore` has to compare the mode itself.
  EXPECT_TRUE(sizing.restore());
  EXPECT_EQ(modes.current, 2);
  EXPECT_EQ(modes.set.size(), 1u);
}

TEST_F(MatchDisplayTest, FailuresLeaveTheModeAsItWas) {
  struct Case {
    std::string name;
    // Alters the fresh modes before `MatchDisplay` is built on them.
    std::function<void(FakeModes&)> arrange;
    DisplayID display;
    std::string message;
  };
  const std::string none = "No compatible Mac display modes.";
  std::vector<Case> cases = {
      {"unknown display", [](FakeModes&) {}, unknown, none},
      {"no current mode", [](FakeModes& m) { m.current = 0; }, screen, none},
      {"only small modes",
       [](FakeModes& m) {
         m.modes = {mode(1, 1024, 640), mode(2, 800, 600), mode(3, 640, 480)};
         m.current = 1;
       },
       screen, none},
      {"refused", [](FakeModes& m) { m.refuse = true; }, screen,
       "The Mac declined this display mode. Try Fit Entire Desktop."},
  };
  for (const auto& each : cases) {
    FakeModes fresh;
    fresh.modes = laptopModes();
    fresh.current = 7;
    each.arrange(fresh);
    // Read after `arrange`, since some cases change the current mode themselves.
    std::int32_t before = fresh.current;
    MatchDisplay matching(fresh);
    auto applied = matching.apply(each.display, 844, 390);
    ASSERT_FALSE(applied) << each.name;
    EXPECT_EQ(applied.error().message, each.message) << each.name;
    EXPECT_EQ(fresh.current, before) << each.name;
    // A failed `apply` leaves nothing to undo, so this succeeds even where switches are refused.
    EXPECT_TRUE(matching.restore()) << each.name;
  }
}

TEST_F(MatchDisplayTest, RestoreReportsAnEarlierModeThatWouldNotComeBack) {
  ASSERT_TRUE(sizing.apply(screen, 844, 390));
  // Set only after the first switch went through, so the refusal hits the way back to mode 7.
  modes.refuse = true;
  EXPECT_FALSE(sizing.restore());
}

}  // namespace
}  // namespace pavo
