#pragma once

namespace pavo {

// Runs the host controller without the tray, on the asio main loop, with the platform's real
// components, until SIGINT or SIGTERM. `testHost` adds the unattended self-check. Returns the
// process's exit status.
int runHeadless(bool testHost);

}  // namespace pavo
