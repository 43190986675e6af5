/*
 * Derives the status line and the readiness rows from the model's current state on each call,
 * storing nothing.
 */
#include "host/host_status_text.h"

#include "host/host_model.h"

namespace pavo {

std::string statusText(const HostModel& model) {
  // Forwarding is asked before connected, or an active microphone would be hidden behind the
  // display text.
  if (model.forwarding()) return "Microphone active";
  if (model.connected()) return "Sharing display";
  if (!model.sharing()) return "Hosting paused";
  if (!model.address()) return "Waiting for Tailscale";
  if (model.listening()) return "Listening on Tailscale";
  return "Starting host";
}

Readiness readiness(const HostModel& model) {
  return {{"Tailscale", model.address().has_value()},
          {"Screen Recording", model.hasScreen()},
          {"Accessibility", model.hasControl()},
          {"BlackHole · Sky only", model.hasAudio()}};
}

}  // namespace pavo
