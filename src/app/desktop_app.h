#pragma once

#include <optional>

namespace pavo {

// Runs the desktop app: the tray item and the host window over the host controller, on Qt's
// event loop, with the platform's real components, until "Quit Pavo Host", SIGINT or SIGTERM.
// A second launch for the same user shows the running app's window and ends with 0.
// `testHost` adds the unattended self-check. Returns the process's exit status, or none when
// no desktop session answers (after one line on standard error), so the caller can run the
// host without windows.
std::optional<int> runDesktopApp(bool testHost);

}  // namespace pavo
