/*
 * Runs the host's preflight as a real process and checks its printed lines against its exit
 * status, with and without the virtual display option.
 */
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "selftest/host_preflight.h"

namespace pavo::testing {
namespace {

// The preflight's status for the lines it printed: 3 (not ready) after a "CHECK" line.
int statusFor(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.starts_with("CHECK ")) return HostPreflight::notReadyStatus;
  }
  // A failure has no status here: the host ends with 1 for the missing display below, which
  // neither value of this function would match.
  return 0;
}

TEST_F(HostE2E, PreflightPrintsElevenLinesAndTheirStatus) {
  auto preflight = startHost({"--pavo-preflight"});
  auto status = preflight->wait(20.0);
  auto lines = preflight->lines();
  // Fatal, because front() and back() below need a line to read.
  ASSERT_EQ(lines.size(), 11u) << preflight->output() << preflight->errors();
  EXPECT_EQ(status, std::optional<int>(statusFor(lines))) << preflight->output();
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
