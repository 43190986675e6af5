/*
 * Turns the host's state into the words its window and status output show. statusText,
 * readinessHeading and readiness read the model and change nothing, while the three tailnetProblem
 * functions look up different columns of one table through textsOf. readiness joins the two by
 * putting the short problem text beside the Tailscale row.
 */
#include "host/host_status_text.h"

#include "host/host_model.h"

namespace pavo {

std::string statusText(const HostModel& model) {
  // Order matters, as several of these can hold at once: a host that forwards the microphone
  // during a session is also connected, and the narrower state has to win.
  if (model.forwarding()) return "Microphone active";
  if (model.connected()) return "Sharing display";
  if (!model.sharing()) return "Hosting paused";
  if (!model.address()) return "Waiting for Tailscale";
  if (model.listening()) return "Listening on Tailscale";
  return "Starting host";
}

std::string readinessHeading(const HostModel& model) {
  std::string name = model.hostName();
  return name == HostModel::unnamedHost ? "This computer" : name;
}

Readiness readiness(const HostModel& model) {
  const auto problem = model.tailnetProblem();
  // A recorded problem is shown just while there is no address, so a met row never carries a
  // reason.
  return {{"Tailscale", model.address().has_value(),
           problem && !model.address() ? tailnetProblemShort(*problem) : ""},
          {"Screen Recording", model.hasScreen(), ""},
          {"Accessibility", model.hasControl(), ""},
          {"Pavo Sky microphone · Sky only", model.hasAudio(), ""}};
}

namespace {

struct ProblemTexts {
  TailnetProblem problem;
  const char* name;
  const char* brief;
  const char* text;
};

// The row for none stays first, because textsOf falls back to index 0; a value without a row then
// yields empty texts and the name "none".
constexpr ProblemTexts problemTexts[] = {
    {TailnetProblem::none, "none", "", ""},
    {TailnetProblem::notInstalled, "not-installed", "not installed",
     "Tailscale isn’t installed on this computer. Install it (tailscale.com/download/linux), "
     "then sign in with “sudo tailscale up”."},
    {TailnetProblem::notRunning, "not-running", "not running",
     "Tailscale’s service isn’t running. Start it with “sudo systemctl enable --now "
     "tailscaled”."},
    {TailnetProblem::needsLogin, "needs-login", "logged out",
     "Tailscale is logged out or waits for a login. Sign in with “sudo tailscale up”."},
    {TailnetProblem::stopped, "stopped", "turned off",
     "Tailscale is turned off. Turn it on with “sudo tailscale up”."},
    {TailnetProblem::noAddress, "no-address", "no IPv4 address yet",
     "Tailscale has no IPv4 address for this computer yet. Wait a moment, or check "
     "“tailscale ip -4” and that the tailnet gives this device an IPv4 address."},
};

const ProblemTexts& textsOf(TailnetProblem problem) {
  for (const auto& texts : problemTexts) {
    if (texts.problem == problem) return texts;
  }
  return problemTexts[0];
}

}  // namespace

std::string tailnetProblemText(TailnetProblem problem) {
  return textsOf(problem).text;
}

std::string tailnetProblemShort(TailnetProblem problem) {
  return textsOf(problem).brief;
}

std::string tailnetProblemName(TailnetProblem problem) {
  return textsOf(problem).name;
}

}  // namespace pavo
