/*
 * Runs the host with --pavo-preflight, where it prints a report and exits by itself, and checks
 * the exit status together with the report's lines. The plain run must succeed; with --virtual
 * added it must exit with 1 and end on a FAIL line.
 */
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace pavo::testing {
namespace {

TEST_F(HostE2E, PreflightPrintsElevenLinesAndSucceeds) {
  auto preflight = startHost({"--pavo-preflight"});
  ASSERT_EQ(preflight->wait(20.0), std::optional<int>(0))
      << preflight->output() << preflight->errors();
  auto lines = preflight->lines();
  ASSERT_EQ(lines.size(), 11u) << preflight->output() << preflight->errors();
  EXPECT_EQ(lines.front(), "PASS Tailscale address on local VPN");
  EXPECT_EQ(lines.back(), "Active displays 1");
}

TEST_F(HostE2E, PreflightVirtualFailsWithoutThePavoDisplay) {
  auto preflight = startHost({"--pavo-preflight", "--virtual"});
  ASSERT_EQ(preflight->wait(20.0), std::optional<int>(1))
      << preflight->output() << preflight->errors();
  auto lines = preflight->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "FAIL  Enable Pavo Display and Screen Recording first.");
}

}  // namespace
}  // namespace pavo::testing
