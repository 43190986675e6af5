/*
 * Checks how `ExistingScreens` picks among displays the machine already has, without creating one.
 * Each case makes a fresh loop and selector, calls `select`, and looks for the answer before and
 * after the loop turns, once with the task kept and once with it cancelled.
 */
#include "displays/existing_screens.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

// A main display and a second one to its right; `bounds` gives nothing for other ids.
class TwoScreens final : public DisplayServer {
 public:
  std::map<DisplayID, DisplayRect> screens{{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1280, 800}}};

  DisplayID mainDisplay() override { return 1; }
  std::vector<DisplayID> activeDisplays() override { return {1, 2}; }
  bool isActive(DisplayID display) override { return screens.count(display) != 0; }
  std::optional<DisplayRect> bounds(DisplayID display) override {
    auto found = screens.find(display);
    if (found == screens.end()) return std::nullopt;
    return found->second;
  }
  std::optional<DisplayPoint> cursorPosition() override { return std::nullopt; }
};

// Every answer is known at once, yet each arrives after `select` returned, and none once the
// task is cancelled.
TEST(ExistingScreensTest, SelectsAnswerOnTheNextTurnOfTheLoop) {
  struct Case {
    DisplayTarget target;
    std::optional<std::string> error;
    // The display in use afterwards; a refused target leaves the main one, 1.
    DisplayID current;
  };
  const Case cases[] = {
      {DisplayTarget::screen(2), std::nullopt, 2},
      {DisplayTarget::main(), std::nullopt, 1},
      {DisplayTarget::screen(9), "The selected display is unavailable.", 1},
      {DisplayTarget::extended(), "Enable a Pavo display in Devices & Settings on the Mac first.",
       1},
  };
  for (const Case& c : cases) {
    for (bool cancel : {false, true}) {
      testing::VirtualMainLoop loop;
      TwoScreens displays;
      ExistingScreens monitors(loop, displays);
      std::optional<Result<void>> answer;
      Task task = monitors.select(c.target, 0, 0, true, true,
                                  [&](Result<void> result) { answer = result; });
      EXPECT_FALSE(answer.has_value());
      if (cancel) task.cancel();
      loop.runPending();
      // Checked in the cancelled run too: cancelling drops the answer, not the choice already
      // made.
      EXPECT_EQ(monitors.currentDisplay(), c.current);
      if (cancel) {
        EXPECT_FALSE(answer.has_value());
        continue;
      }
      ASSERT_TRUE(answer.has_value());
      // Stays empty on success, so one comparison covers both outcomes.
      std::optional<std::string> error;
      if (!*answer) error = answer->error().message;
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace pavo
