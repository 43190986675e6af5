#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "displays/wlroots/wlroots_displays.h"
#include "support/child_process.h"
#include "wayland/wayland_connection.h"
#include "wlroots/support/sway_session.h"

namespace pavo::testing {

// A headless sway of the test's own with the host's main Wayland connection and displays, and
// the painter (a full-screen window of one colour that reports what reaches it) on demand.
class WlrootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.running()) << session.problem();
    auto opened = WaylandConnection::open("Pavo.wayland");
    ASSERT_TRUE(opened) << opened.error().message;
    connection = std::move(*opened);
    displays = std::make_unique<WlrootsDisplayServer>(*connection);
  }

  void TearDown() override { painter.reset(); }

  // The painter in a colour, once its picture is on screen.
  void showColour(int red, int green, int blue) {
    painter = std::make_unique<ChildProcess>(std::vector<std::string>{
        PAVO_WAYLAND_PAINTER, std::to_string(red), std::to_string(green), std::to_string(blue)});
    ASSERT_TRUE(painter->waitForOutput("shown 1920 1080", 10.0)) << painter->output();
  }

  // Waits for a whole line the painter prints after what it said before (`seen_` on).
  bool painterSays(const std::string& line, double seconds = 3.0) {
    std::size_t at = std::string::npos;
    bool found = painter->waitUntil(
        [&](const std::string& output) {
          at = output.find("\n" + line + "\n", seen_ ? seen_ - 1 : 0);
          return at != std::string::npos;
        },
        seconds);
    if (found) seen_ = at + line.size() + 2;
    if (!found)
      ADD_FAILURE() << "the painter did not say \"" << line << "\" after:\n"
                    << painter->output().substr(seen_);
    return found;
  }
  // Everything the painter said is taken as seen.
  void skipPainterOutput() {
    painter->waitUntil([](const std::string&) { return false; }, 0.05);
    seen_ = painter->output().size();
  }

  SwaySession session;
  std::unique_ptr<WaylandConnection> connection;
  std::unique_ptr<WlrootsDisplayServer> displays;
  std::unique_ptr<ChildProcess> painter;

 private:
  std::size_t seen_ = 0;
};

}  // namespace pavo::testing
