#include "control/linux/control_socket_service.h"

#include <cstdio>

#include "control/linux/control_socket.h"

namespace pavo {

Result<std::unique_ptr<ControlService>> serveControlSocket(MainLoop& loop, HostModel& host,
                                                           const std::string& path) {
  return ControlService::start(
      loop, host, [&loop, &path](ControlHandler handler) -> Result<std::unique_ptr<ControlServer>> {
        auto socket = ControlSocket::listen(loop, path, std::move(handler));
        if (!socket) return socket.error();
        return std::unique_ptr<ControlServer>(std::move(*socket));
      });
}

std::unique_ptr<ControlService> startControl(MainLoop& loop, HostModel& host) {
  auto path = controlSocketPath();
  auto service = path ? serveControlSocket(loop, host, *path)
                      : Result<std::unique_ptr<ControlService>>(path.error());
  if (!service) {
    std::fprintf(stderr, "pavo-host: no control socket: %s\n", service.error().message.c_str());
    return nullptr;
  }
  return std::move(*service);
}

}  // namespace pavo
