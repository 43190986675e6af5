#pragma once

#include <filesystem>
#include <string>

#include "wire/pavo_error.h"

// The loopback device's set-up, the counterpart of installing an audio driver: the two devices
// on the running sound server now, and a start-up file of the user's sound server that makes
// them again at every login (a pipewire-pulse drop-in, or the user's PulseAudio default.pa).
namespace pavo::loopback_setup {

// Module arguments of the null sink and of the source remapped from its monitor.
std::string sinkArguments();
std::string sourceArguments();

std::filesystem::path pipewireDropIn(const std::filesystem::path& configHome);
std::filesystem::path pulseaudioScript(const std::filesystem::path& configHome);

// Idempotent; `server` empty is libpulse's default. The result says what was done.
Result<std::string> add(const std::string& server, const std::filesystem::path& configHome);
Result<std::string> remove(const std::string& server, const std::filesystem::path& configHome);

// The start-up files alone, for the server kind named (true: PipeWire).
Result<void> persist(bool pipewire, const std::filesystem::path& configHome);
Result<void> forget(const std::filesystem::path& configHome);

}  // namespace pavo::loopback_setup
