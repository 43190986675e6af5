#pragma once

#include <functional>
#include <string>

namespace pavo {

// "--pavo-preflight": the readiness lines on standard output, and with `virtualDisplay` the
// temporary display test. Returns the process's exit status.
int runPreflight(bool virtualDisplay);
// The same with the lines handed to `print`.
int runPreflight(bool virtualDisplay, const std::function<void(const std::string& line)>& print);

}  // namespace pavo
