#pragma once

#include <memory>

#include "control/linux/control_socket.h"
#include "runtime/unique_fd.h"

namespace pavo {

// Runs the host controller without windows, on the asio main loop, with the platform's real
// components, until SIGINT or SIGTERM, serving the control socket it claimed. `testHost` adds
// the unattended self-check. Returns the process's exit status.
int runHeadless(bool testHost, std::unique_ptr<ControlSocket> socket);

// Blocks SIGINT and SIGTERM for every thread and returns a descriptor that becomes readable
// when one arrives; none when that fails.
UniqueFd quitSignals();
// Reads away the signals that made `fd` readable.
void drainSignals(int fd);

}  // namespace pavo
