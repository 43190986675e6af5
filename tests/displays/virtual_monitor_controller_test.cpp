/*
 * Tests the display choice logic of VirtualMonitorController on a fake desk with a virtual clock.
 * The fake desk plays two parts, listing the displays and moving them, and FakeComponent adds or
 * removes Pavo displays on it after a delay. A test selects a target, lets the loop run, then
 * checks the answer, the controller's state and the fakes' records of creations, resizes, moves
 * and removals. The desk starts with one main screen, 1512 by 982.
 */
#include "displays/virtual_monitor_controller.h"

#include <gtest/gtest.h>

#include "display_fakes.h"
#include "support/virtual_main_loop.h"

namespace pavo::testing {
namespace {

constexpr char enableFirst[] = "Enable a Pavo display in Devices & Settings on the Mac first.";
constexpr char outOfRange[] =
    "This screen size is out of range for a Pavo display. Use an existing screen.";
constexpr char unavailable[] = "The selected display is unavailable.";
constexpr char cannotExtend[] =
    "The Mac could not extend its desktop. Check System Settings → Displays.";

class MonitorControllerTest : public ::testing::Test {
 protected:
  // Selects and lets the loop run `seconds`; none while the select has not finished.
  std::optional<Result<void>> select(const DisplayTarget& target, int width = 390, int height = 844,
                                     bool allowVirtual = true, bool allowPrimary = true,
                                     double seconds = 3) {
    std::optional<Result<void>> result;
    task = controller.select(target, width, height, allowVirtual, allowPrimary,
                             [&result](Result<void> done) { result = done; });
    // The callback must not run inside select(), or a caller could be answered before it holds the
    // task.
    EXPECT_FALSE(result) << "answers on the loop, after select returned";
    loop.advance(seconds);
    return result;
  }
  void expectSuccess(const std::optional<Result<void>>& result) {
    ASSERT_TRUE(result) << "no answer";
    EXPECT_TRUE(*result) << result->error().message;
  }
  void expectFailure(const std::optional<Result<void>>& result, const std::string& text) {
    ASSERT_TRUE(result) << "no answer";
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message, text);
  }
  // Call it once the Pavo display is up, since the rectangle is dereferenced directly.
  DisplayRect virtualBounds() { return *desk.bounds(controller.virtualID().value_or(0)); }

  // The order matters: the component refers to the loop and desk, and the controller to all three.
  // Destruction runs the other way, so the task and controller go while the rest still exist.
  VirtualMainLoop loop;
  FakeDisplayServer desk;
  FakeComponent component{loop, desk};
  VirtualMonitorController controller{loop, desk, desk, component};
  Task task;
};

TEST_F(MonitorControllerTest, ScreensAreTheActiveDisplaysWithNamesCutTo64Characters) {
  std::string longName;
  // The letter takes two bytes in UTF-8, so a cut at 64 bytes would leave 32 letters. 70 letters
  // must come out as 64, which is 128 bytes.
  for (int i = 0; i < 70; ++i) longName += "é";
  desk.screens[2] = {{1512, 0, 1920.7, 1080.2}, longName, std::nullopt};
  auto screens = controller.screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], (MonitorInfo{1, "Built-in", 1512, 982, true}));
  EXPECT_EQ(screens[1].name.size(), 128u) << "64 two-byte characters";
  // Fractions are dropped: 1920.7 becomes 1920 and 1080.2 becomes 1080.
  EXPECT_EQ(std::tie(screens[1].width, screens[1].height, screens[1].main),
            std::make_tuple(1920, 1080, false));
}

TEST_F(MonitorControllerTest, ExtendedCreatesTheDisplaySizedForTheViewport) {
  EXPECT_EQ(controller.currentDisplay(), FakeDisplayServer::mainID);
  expectSuccess(select(DisplayTarget::extended()));
  EXPECT_EQ(component.created, 1);
  EXPECT_EQ(controller.selection(), DisplayTarget::extended());
  EXPECT_EQ(controller.virtualID(), 100u);
  EXPECT_EQ(controller.currentDisplay(), 100u);
  // x is 1512 because the new display starts where the main screen ends.
  EXPECT_EQ(virtualBounds(), (DisplayRect{1512, 0, 800, 1600}));
  EXPECT_TRUE(controller.matches(390, 844));
  EXPECT_FALSE(controller.matches(844, 390));
}

TEST_F(MonitorControllerTest, TheSameViewportChangesNothingAndAnotherResizes) {
  expectSuccess(select(DisplayTarget::extended()));
  expectSuccess(select(DisplayTarget::extended()));
  EXPECT_EQ(component.created, 1);
  // The display already has the size this viewport needs, so the component is not asked again.
  EXPECT_TRUE(component.resizes.empty());
  expectSuccess(select(DisplayTarget::extended(), 844, 390));
  EXPECT_EQ(component.created, 1);
  // The fake records resizes without a place. The real bounds, checked next, show that the display
  // kept its x of 1512.
  EXPECT_EQ(component.resizes, (std::vector<DisplayRect>{{0, 0, 1386, 640}}));
  EXPECT_EQ(virtualBounds(), (DisplayRect{1512, 0, 1386, 640}));
  component.refusesResize = true;
  expectFailure(select(DisplayTarget::extended(), 1024, 1366), "Couldn’t resize the Pavo display.");
  EXPECT_EQ(controller.selection(), DisplayTarget::extended()) << "kept on failure";
}

TEST_F(MonitorControllerTest, VirtualTargetsNeedPermissionTheComponentAndAViewportInRange) {
  struct Case {
    const char* name;
    DisplayTarget target;
    int width;
    bool allowVirtual, allowPrimary, available;
  };
  // The last case breaks two rules at once and shows their order: permission is checked before
  // size, so the answer is not the out of range text.
  for (const Case& c :
       {Case{"not allowed", DisplayTarget::extended(), 390, false, true, true},
        Case{"unavailable", DisplayTarget::extended(), 390, true, true, false},
        Case{"main not allowed", DisplayTarget::primary(), 390, true, false, true},
        Case{"too narrow and not allowed", DisplayTarget::extended(), 199, false, true, true}}) {
    component.isAvailable = c.available;
    expectFailure(select(c.target, c.width, 844, c.allowVirtual, c.allowPrimary), enableFirst);
    EXPECT_EQ(component.created, 0) << c.name;
    EXPECT_EQ(controller.selection(), DisplayTarget::main()) << c.name;
  }
}

// Allowed, the display still has its limits: 200 to 8192 points a side.
TEST_F(MonitorControllerTest, AViewportOutOfRangeSaysSo) {
  // One below the lower limit and one above the upper, each with the other side in range. The 200
  // after the loop shows that the limit itself is allowed.
  for (auto [width, height] : {std::pair{199, 844}, std::pair{390, 8193}}) {
    for (DisplayTarget target : {DisplayTarget::extended(), DisplayTarget::primary()}) {
      expectFailure(select(target, width, height, true, true), outOfRange);
      EXPECT_EQ(component.created, 0);
      EXPECT_EQ(controller.selection(), DisplayTarget::main());
    }
  }
  expectSuccess(select(DisplayTarget::extended(), 200, 844));
}

TEST_F(MonitorControllerTest, CreationFailuresGiveTheirTexts) {
  component.refusesCreate = true;
  expectFailure(select(DisplayTarget::extended()),
                "This Mac could not create a Pavo display. Use an existing screen.");
  component.refusesCreate = false;
  // The component does make a display here, but it reports 0 as its identifier, which the
  // controller takes as none. The earlier refusal made nothing, so the single removal below
  // belongs to this display.
  component.noIdentifier = true;
  expectFailure(select(DisplayTarget::extended()), "No Pavo display was created.");
  controller.reset();
  EXPECT_EQ(component.removed, 1) << "the display made stayed owned until reset";
}

TEST_F(MonitorControllerTest, ADisplayThatNeverReachesItsSizeFailsAfterTwoSeconds) {
  // The display comes up after 0.2 seconds at 1024 by 768 instead of the 800 by 1600 asked for, so
  // the controller goes on waiting for the right size.
  component.shownSize = DisplayRect{0, 0, 1024, 768};
  std::optional<Result<void>> result;
  task = controller.select(DisplayTarget::extended(), 390, 844, true, true,
                           [&result](Result<void> done) { result = done; });
  // Checked on both sides of the limit: no answer at 1.9 seconds, and the failure by 2.1.
  loop.advance(1.9);
  EXPECT_FALSE(result);
  loop.advance(0.2);
  expectFailure(result, cannotExtend);
}

TEST_F(MonitorControllerTest, AMirroredDisplayCannotExtendTheDesktop) {
  component.mirrors = true;
  expectFailure(select(DisplayTarget::extended()), cannotExtend);
}

TEST_F(MonitorControllerTest, ACancelledSelectNeverAnswers) {
  bool answered = false;
  task = controller.select(DisplayTarget::extended(), 390, 844, true, true,
                           [&answered](Result<void>) { answered = true; });
  // Cancelled before the display appears at 0.2 seconds. The three seconds that follow outlast the
  // two second limit, so neither success nor timeout may answer.
  loop.advance(0.1);
  task.cancel();
  loop.advance(3);
  EXPECT_FALSE(answered);
  EXPECT_EQ(controller.selection(), DisplayTarget::main());
}

TEST_F(MonitorControllerTest, ALeftoverPavoDisplayOfTheRightSizeIsAdoptedAndLeftInPlace) {
  // The serial differs from the one the fake component uses, so adoption cannot depend on one
  // fixed serial.
  const DisplayIdentity pavo{pavoVendor, pavoModel, pavoSerialBase | 0x1234};
  desk.screens[50] = {{1512, 0, 800, 1600}, pavoDisplayName, pavo};
  expectSuccess(select(DisplayTarget::extended()));
  EXPECT_EQ(component.created, 0);
  EXPECT_EQ(controller.virtualID(), 50u);
  EXPECT_EQ(controller.currentDisplay(), 50u);
  controller.reset();
  EXPECT_TRUE(desk.isActive(50)) << "an adopted display is only forgotten";
  EXPECT_EQ(controller.virtualID(), std::nullopt);
}

TEST_F(MonitorControllerTest, OnlyAPavoDisplayOfTheRightIdentitySizeAndPlaceIsAdopted) {
  struct Case {
    const char* name;
    FakeScreen screen;
  };
  const DisplayIdentity pavo{pavoVendor, pavoModel, pavoSerialBase | 1};
  // Screen 50 is a near match in all cases: right place, but with a name, identity, mirroring or
  // size that rules it out. The last has a size that the turned viewport would give, which is
  // still wrong for this one.
  for (const Case& c :
       {Case{"other name", {{1512, 0, 800, 1600}, "DUMMY1", pavo}},
        Case{"other vendor", {{1512, 0, 800, 1600}, pavoDisplayName, {{0x1234, pavoModel, 1}}}},
        Case{"serial out of range",
             {{1512, 0, 800, 1600}, pavoDisplayName, {{pavoVendor, pavoModel, 0x50420000}}}},
        Case{"no identity", {{1512, 0, 800, 1600}, pavoDisplayName, std::nullopt}},
        Case{"mirrored", {{1512, 0, 800, 1600}, pavoDisplayName, pavo, true}},
        Case{"other size", {{1512, 0, 1386, 640}, pavoDisplayName, pavo}}}) {
    desk.screens[50] = c.screen;
    expectSuccess(select(DisplayTarget::extended()));
    // The component counts up from its last identifier, so nextID - 1 is the display just created.
    EXPECT_EQ(controller.virtualID(), component.nextID - 1) << c.name << ": created instead";
    // Removes the created display, so the next case starts with no Pavo display of the
    // controller's own.
    controller.reset();
  }
}

TEST_F(MonitorControllerTest, PrimaryMakesTheDisplayMainAndMainGivesTheEarlierOneBack) {
  expectSuccess(select(DisplayTarget::primary()));
  // The whole desktop shifts left by 1512: the new display goes from 1512 to 0 and the earlier
  // main screen from 0 to -1512, so they stay side by side.
  EXPECT_EQ(desk.moves, (std::vector<std::vector<DisplayOrigin>>{{{1, -1512, 0}, {100, 0, 0}}}));
  EXPECT_EQ(desk.mainDisplay(), 100u);
  EXPECT_EQ(controller.selection(), DisplayTarget::primary());
  expectSuccess(select(DisplayTarget::primary()));
  EXPECT_EQ(desk.moves.size(), 1u) << "already main";
  expectSuccess(select(DisplayTarget::main()));
  ASSERT_EQ(desk.moves.size(), 2u);
  // The opposite shift. Display 100 is still in the list, so the move comes before its removal.
  EXPECT_EQ(desk.moves[1], (std::vector<DisplayOrigin>{{1, 0, 0}, {100, 1512, 0}}));
  EXPECT_EQ(desk.mainDisplay(), FakeDisplayServer::mainID);
  EXPECT_EQ(component.removed, 1);
  EXPECT_EQ(controller.currentDisplay(), FakeDisplayServer::mainID);
}

TEST_F(MonitorControllerTest, ExtendedAfterPrimaryGivesMainBackAndKeepsTheDisplay) {
  expectSuccess(select(DisplayTarget::primary()));
  expectSuccess(select(DisplayTarget::extended()));
  EXPECT_EQ(desk.mainDisplay(), FakeDisplayServer::mainID);
  // One creation in all: the display made for primary goes on as the extended one.
  EXPECT_EQ(component.created, 1);
  EXPECT_EQ(controller.currentDisplay(), 100u);
}

TEST_F(MonitorControllerTest, MainIsNotMovedBackWhenSomethingElseBecameMain) {
  expectSuccess(select(DisplayTarget::primary()));
  // Changes the main display behind the controller's back. Reset must respect that, so the move
  // made for primary stays the sole one.
  desk.primary = FakeDisplayServer::mainID;
  controller.reset();
  EXPECT_EQ(desk.moves.size(), 1u);
}

TEST_F(MonitorControllerTest, RefusedMovesFailPrimary) {
  desk.refusesMoves = true;
  expectFailure(select(DisplayTarget::primary()), "Couldn’t set Pavo as the main display.");
  EXPECT_EQ(controller.selection(), DisplayTarget::main());
}

TEST_F(MonitorControllerTest, ScreenTargetsMustBeExistingScreensButThePavoDisplay) {
  desk.screens[2] = {{1512, 0, 1920, 1080}, "DP-1", std::nullopt};
  expectSuccess(select(DisplayTarget::extended()));
  // Display 100 is on the desk, but as the Pavo display it cannot be picked as an ordinary screen;
  // 77 does not exist. Neither failure may release the current display.
  expectFailure(select(DisplayTarget::screen(100)), unavailable);
  expectFailure(select(DisplayTarget::screen(77)), unavailable);
  EXPECT_EQ(component.removed, 0);
  expectSuccess(select(DisplayTarget::screen(2)));
  EXPECT_EQ(controller.currentDisplay(), 2u);
  EXPECT_EQ(component.removed, 1) << "an existing screen releases the Pavo display";
}

TEST_F(MonitorControllerTest, WaitUntilOfflineReturnsOnceTheDisplayLeftTheOnlineList) {
  expectSuccess(select(DisplayTarget::extended()));
  DisplayID id = *controller.virtualID();
  // Reset takes the display off the fake desk at once. The copy is put back to imitate a system
  // that still lists it for a while after release.
  auto lingering = desk.screens[id];
  controller.reset();
  EXPECT_EQ(component.removed, 1);
  desk.screens[id] = lingering;
  std::optional<Result<void>> result;
  Task wait = controller.waitUntilOffline(id, [&result](Result<void> done) { result = done; });
  EXPECT_FALSE(result);
  loop.advance(1);
  EXPECT_FALSE(result);
  desk.screens.erase(id);
  // The wait notices the change within a tenth of a second, without being told.
  loop.advance(0.1);
  expectSuccess(result);
}

TEST_F(MonitorControllerTest, WaitUntilOfflineFailsAfterSixSeconds) {
  std::optional<Result<void>> result;
  // The main screen stays online, so this wait can end in no other way than by its limit: open at
  // 5.95 seconds, failed by 6.05.
  Task wait = controller.waitUntilOffline(FakeDisplayServer::mainID,
                                          [&result](Result<void> done) { result = done; });
  loop.advance(5.95);
  EXPECT_FALSE(result);
  loop.advance(0.1);
  expectFailure(result, "The temporary display is still online after release.");
  desk.unreadable = true;
  // Cleared so the earlier failure cannot be mistaken for the second wait's answer.
  result.reset();
  wait = controller.waitUntilOffline(FakeDisplayServer::mainID,
                                     [&result](Result<void> done) { result = done; });
  loop.advance(0);
  expectSuccess(result);  // an unreadable list ends the wait
}

}  // namespace
}  // namespace pavo::testing
