#pragma once

#include <array>
#include <string>

#include "transport/tailnet.h"

namespace pavo {

class HostModel;

// The host window's status line: the first rule that holds.
std::string statusText(const HostModel& model);

// The readiness panel's heading: the machine's name, or "This computer" where viewers see the
// unnamed host's fallback.
std::string readinessHeading(const HostModel& model);

// One readiness row of the host window: its title and whether it is met.
struct ReadinessRow {
  std::string title;
  bool met = false;
  // Why it is not met, in a few words, when the host knows ("logged out").
  std::string detail;
};

// The window's readiness rows, in its order.
struct Readiness {
  ReadinessRow tailscale, screen, control, audio;
  std::array<ReadinessRow, 4> rows() const { return {tailscale, screen, control, audio}; }
};

Readiness readiness(const HostModel& model);

// What is wrong with Tailscale and what to do, for the notice and `status`; a few words of it
// for the readiness row; a stable name for `status --json`.
std::string tailnetProblemText(TailnetProblem problem);
std::string tailnetProblemShort(TailnetProblem problem);
std::string tailnetProblemName(TailnetProblem problem);

}  // namespace pavo
