#include "host/host_status_text.h"

#include "host/host_model.h"

namespace pavo {

std::string statusText(const HostModel& model) {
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
  return {{"Tailscale", model.address().has_value()},
          {"Screen Recording", model.hasScreen()},
          {"Accessibility", model.hasControl()},
          {"Pavo Sky microphone · Sky only", model.hasAudio()}};
}

}  // namespace pavo
