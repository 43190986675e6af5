#pragma once

#include <memory>
#include <string>

#include "control/control_service.h"
#include "control/linux/control_socket.h"

namespace pavo {

// The control service on a socket this host claimed; `show` brings its window to the front
// (none for a host without windows).
std::unique_ptr<ControlService> serveControl(MainLoop& loop, HostModel& host,
                                             std::unique_ptr<ControlSocket> socket,
                                             ControlService::ShowWindow show = {});

// Claims `path` and serves it; fails with `anotherHostText` when another host holds it.
Result<std::unique_ptr<ControlService>> serveControlSocket(MainLoop& loop, HostModel& host,
                                                           const std::string& path);

// "Another Pavo Host is already running as this user (PID N)."
std::string anotherHostText(const ControlSocket::Held& held);

}  // namespace pavo
