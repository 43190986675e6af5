#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voice/linux/pulse_connection.h"

// The requests the voice route and the device set-up make of the sound server; each waits
// at most PulseConnection::timeoutSeconds and reads a missing answer as a failure.
namespace pavo::pulse {

struct Device {
  std::string name;
  std::uint32_t ownerModule = 0;  // PA_INVALID_INDEX when no module owns it
};

std::optional<std::vector<Device>> sources(PulseConnection& connection);
std::optional<std::vector<Device>> sinks(PulseConnection& connection);
bool setDefaultSource(PulseConnection& connection, const std::string& name);
std::optional<std::string> serverName(PulseConnection& connection);
std::optional<std::uint32_t> loadModule(PulseConnection& connection, const std::string& name,
                                        const std::string& arguments);
bool unloadModule(PulseConnection& connection, std::uint32_t index);
// Suspends the sink and resumes it: it drops what it rendered ahead and restarts its clock now.
// False when it may be left suspended.
bool restartSink(PulseConnection& connection, const std::string& name);

}  // namespace pavo::pulse
