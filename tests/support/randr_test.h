#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "displays/x11/randr_displays.h"
#include "support/child_process.h"
#include "support/skip_or_fail.h"
#include "support/x_server.h"

namespace pavo::testing {

// Runs xrandr, the witness outside the program, with `arguments`; a failed run fails the test.
inline std::string xrandr(const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess run(argv);
  EXPECT_EQ(run.wait(10.0), 0) << run.output();
  return run.output();
}

// A test on a private X server of its own, Xvfb at 1280x800 or the dummy Xorg, with the RandR
// display server open on it. Where the dummy Xorg cannot run, its tests are skipped (failed in
// the sandbox). A fixture that sets up more calls this `SetUp` first and stops on a failure.
class RandrTest : public ::testing::Test {
 protected:
  enum class Server { xvfb, dummyXorg };

  explicit RandrTest(Server kind = Server::xvfb) : kind_(kind) {}

  void SetUp() override {
    if (kind_ == Server::dummyXorg) {
      if (!XServer::dummyAvailable()) PAVO_SKIP_OR_FAIL("needs root, Xorg and its dummy driver");
      server = std::make_unique<XServer>(DummyXorg{});
    } else {
      server = std::make_unique<XServer>(1280, 800);
    }
    ASSERT_TRUE(server->running()) << server->problem();
    auto opened = RandrDisplayServer::open();
    ASSERT_TRUE(opened) << opened.error().message;
    displays = std::move(*opened);
  }

  bool setUpFailed() const { return IsSkipped() || HasFatalFailure(); }

  std::unique_ptr<XServer> server;
  std::unique_ptr<RandrDisplayServer> displays;

 private:
  Server kind_;
};

}  // namespace pavo::testing
