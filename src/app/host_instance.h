#pragma once

namespace pavo {

// Runs this user's one host: the desktop app when a desktop session answers and `headless` is
// not set, else the host without windows. The control socket is claimed first; when another
// host holds it, a desktop launch asks that host to show its window (status 0) and anything
// else gets one line on standard error and status 1. Returns the process's exit status.
int runHost(bool headless, bool testHost);

}  // namespace pavo
