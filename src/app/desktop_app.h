#pragma once

#include <memory>
#include <optional>

#include "control/linux/control_socket.h"

namespace pavo {

// Runs the desktop app: the tray item and the host window over the host controller, on Qt's
// event loop, with the platform's real components, until "Quit Pavo Host", SIGINT or SIGTERM,
// serving the control socket it claimed: a later launch's "show" brings the window back.
// `testHost` adds the unattended self-check. Returns the process's exit status, or none when
// no desktop session answers (after one line on standard error, `socket` left as it was), so
// the caller can run the host without windows.
std::optional<int> runDesktopApp(bool testHost, std::unique_ptr<ControlSocket>& socket);

}  // namespace pavo
