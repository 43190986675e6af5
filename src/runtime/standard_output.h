#pragma once

#include <string>

namespace pavo {

// Writes `line` and a line feed to standard output in one unbuffered write, so lines of the
// command-line modes reach a pipe whole and at once.
void writeStandardOutputLine(const std::string& line);

}  // namespace pavo
