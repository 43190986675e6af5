/*
 * Runs the real host with --test-host and compares the check lines it prints. One test pairs a
 * device first and expects a count and a passed result; the other stores hosting as off and
 * expects a single line and no listener. Both write that state before the host starts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "e2e/e2e_fixture.h"
#include "e2e/support/paired_device.h"

namespace pavo::testing {
namespace {

TEST_F(HostE2E, TestHostCountsThePairingsThenPassesThroughTheRealPipeline) {
  ASSERT_TRUE(pairDevice(viewerAddress, keyOf(1)));
  auto host = startHost({"--test-host"});
  // The awaited text stops before the verdict, so another verdict ends the wait too and is shown
  // by the match below.
  ASSERT_TRUE(host->waitForOutput("Pavo check: Test", 60.0)) << host->output() << host->errors();
  auto lines = host->lines();
  ASSERT_GE(lines.size(), 2u) << host->output() << host->errors();
  EXPECT_EQ(lines[0], "Pavo check: Paired devices: 1, earlier pairings: false");
  // The stand-in Tailscale client lists three other machines.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Pavo check: Test passed · 1280 × 800 · "
                                                    "H\\.264 restart [0-9]+ × [0-9]+ · "
                                                    "3 computers on Tailscale")))
      << lines[1];
}

TEST_F(HostE2E, TestHostWithHostingSwitchedOffSaysSoAtOnce) {
  writeDefaults(R"({"hosting": false})");
  auto host = startHost({"--test-host"});
  // Well before the 12 s a missing listener would be waited for.
  ASSERT_TRUE(host->waitForOutput("\n", 5.0)) << host->output() << host->errors();
  EXPECT_EQ(host->lines(), std::vector<std::string>{"Pavo check: Hosting paused."});
  EXPECT_FALSE(hostAccepts(0.5)) << "nothing listens while hosting is paused";
}

}  // namespace
}  // namespace pavo::testing
