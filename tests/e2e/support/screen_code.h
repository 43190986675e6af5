#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pavo::testing {

// Grabs the whole screen of X display `display` into `picture` (a PNG) with ffmpeg, as a
// witness outside the program, and reads the QR code on it with zbarimg. Tries again until a
// code starting with `prefix` is read or `seconds` pass.
std::optional<std::string> readScreenCode(const std::string& display,
                                          const std::filesystem::path& picture,
                                          const std::string& prefix, double seconds);

}  // namespace pavo::testing
