#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavo::testing {

// A QR code drawn in half blocks ("█", "▀", "▄" and spaces, two module rows a text line) as
// rows of modules (true is dark), padded to one width with light modules.
std::vector<std::vector<bool>> halfBlockModules(const std::string& drawing);

// What zbarimg, as a witness outside the program, reads off such a drawing made into a
// greyscale picture at `image`, 6 pixels a module; empty when nothing is read.
std::string decodeHalfBlockCode(const std::string& drawing, const std::filesystem::path& image);

}  // namespace pavo::testing
