/*
 * Checks the Wayland connection against a live headless compositor: the globals it lists, the
 * order and thread of the work it runs, the output layout the displays derive from it, and its
 * state once the compositor is gone. Work goes to the connection's thread through post(),
 * postAfter() and call(); the tests use call() to wait for that thread before they read what the
 * work wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "wlroots/wlroots_test.h"

namespace pavo::testing {
namespace {

using WaylandConnectionTest = WlrootsTest;

std::uint32_t versionOf(WaylandConnection& connection, const std::string& interface) {
  for (const auto& global : connection.globals()) {
    if (global.interface == interface) return global.version;
  }
  // An interface that is not listed counts as version 0, which is below every version asked for
  // here.
  return 0;
}

TEST_F(WaylandConnectionTest, ListsTheGlobalsTheBackendsNeed) {
  struct Case {
    const char* interface;
    std::uint32_t version;
  };
  for (auto [interface, version] : std::vector<Case>{{"zwlr_screencopy_manager_v1", 3},
                                                     {"zwlr_virtual_pointer_manager_v1", 2},
                                                     {"zwp_virtual_keyboard_manager_v1", 1},
                                                     {"zwlr_data_control_manager_v1", 2},
                                                     {"zwlr_output_manager_v1", 2},
                                                     {"zxdg_output_manager_v1", 3}}) {
    EXPECT_GE(versionOf(*connection, interface), version) << interface;
  }
}

TEST_F(WaylandConnectionTest, RunsPostedWorkInOrderOnItsThreadAndTimedWorkLater) {
  std::vector<int> order;
  std::atomic<bool> onOtherThread = true;
  const auto caller = std::this_thread::get_id();
  const auto posted = std::chrono::steady_clock::now();
  std::atomic<double> timedAfter = 0;
  // Handed over first but due 50 ms later, so it must land behind both plain posts.
  connection->postAfter(0.05, [&] {
    order.push_back(3);
    timedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
  });
  connection->post([&] {
    order.push_back(1);
    onOtherThread = onOtherThread && std::this_thread::get_id() != caller;
  });
  connection->post([&] { order.push_back(2); });
  ASSERT_TRUE(connection->call([] {}));
  // 150 ms leaves the 50 ms timer ample room; the call() after it waits for the connection's
  // thread once more, because `order` is a plain vector which that thread fills.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(connection->call([] {}));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(onOtherThread);
  EXPECT_GE(timedAfter, 0.05);
}

TEST_F(WaylandConnectionTest, OutputsTakeTheirPlacesFromXdgOutput) {
  // wl_output says 0,0 for every output; the new one lies right of the first.
  ASSERT_TRUE(session.message("create_output"));
  ASSERT_TRUE(session.message("output HEADLESS-2 mode 1280x720 position 1920 0"));
  std::vector<WaylandOutput> outputs;
  for (int turn = 0; turn < 100; ++turn) {
    outputs = displays->outputs().list();
    // The new output can be listed before its mode is set, so the loop waits for the width as
    // well, for about 2 s at most. The size is tested first, which keeps outputs[1] in range.
    if (outputs.size() == 2 && outputs[1].pixelWidth == 1280) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "HEADLESS-1");
  EXPECT_EQ((std::vector<int>{outputs[0].x, outputs[0].y, outputs[0].width, outputs[0].height}),
            (std::vector<int>{0, 0, 1920, 1080}));
  EXPECT_EQ(outputs[1].name, "HEADLESS-2");
  EXPECT_EQ((std::vector<int>{outputs[1].x, outputs[1].y, outputs[1].width, outputs[1].height}),
            (std::vector<int>{1920, 0, 1280, 720}));

  // wlroots has no primary: the main display is the one at 0,0, and ids stay with names.
  auto active = displays->activeDisplays();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(displays->mainDisplay(), active[0]);
  EXPECT_EQ(displays->name(active[1]), "HEADLESS-2");
  EXPECT_EQ(displays->bounds(active[1]), (DisplayRect{1920, 0, 1280, 720}));
  // The box around both outputs: 1920 + 1280 = 3200 wide, and as high as the taller one, 1080.
  EXPECT_EQ(displays->layoutBounds(), (DisplayRect{0, 0, 3200, 1080}));
}

TEST_F(WaylandConnectionTest, ALostCompositorFailsLaterCallsAtOnce) {
  session.killCompositor();
  // The loss is noticed on the connection's side some time after the kill, so this polls for up to
  // 200 turns of 10 ms.
  for (int turn = 0; turn < 200 && !connection->lost(); ++turn) {
    connection->post([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(connection->lost());
  auto before = std::chrono::steady_clock::now();
  // call() has to report failure quickly here; a caller must not hang waiting for a thread that
  // can no longer serve it.
  EXPECT_FALSE(connection->call([] {}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace pavo::testing
