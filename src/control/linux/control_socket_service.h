#pragma once

#include <memory>
#include <string>

#include "control/control_service.h"

namespace pavo {

// The control service on the Unix socket at `path`.
Result<std::unique_ptr<ControlService>> serveControlSocket(MainLoop& loop, HostModel& host,
                                                           const std::string& path);

// The service at the user's control socket; none, with one line on standard error, when it
// cannot listen: the host runs on without it.
std::unique_ptr<ControlService> startControl(MainLoop& loop, HostModel& host);

}  // namespace pavo
