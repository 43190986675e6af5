#include "control/linux/control_socket_service.h"

namespace pavo {

std::unique_ptr<ControlService> serveControl(MainLoop& loop, HostModel& host,
                                             std::unique_ptr<ControlSocket> socket,
                                             ControlService::ShowWindow show) {
  auto listen = [&loop, &socket](ControlHandler handler) -> Result<std::unique_ptr<ControlServer>> {
    socket->serve(loop, std::move(handler));
    return std::unique_ptr<ControlServer>(std::move(socket));
  };
  // Serving a socket already bound cannot fail.
  return std::move(*ControlService::start(loop, host, listen, std::move(show)));
}

Result<std::unique_ptr<ControlService>> serveControlSocket(MainLoop& loop, HostModel& host,
                                                           const std::string& path) {
  auto claim = ControlSocket::claim(path);
  if (auto* held = std::get_if<ControlSocket::Held>(&claim)) {
    return PavoError{anotherHostText(*held)};
  }
  if (auto* error = std::get_if<PavoError>(&claim)) return *error;
  return serveControl(loop, host, std::move(std::get<std::unique_ptr<ControlSocket>>(claim)));
}

std::string anotherHostText(const ControlSocket::Held& held) {
  std::string text = "Another Pavo Host is already running as this user";
  if (held.pid) text += " (PID " + std::to_string(*held.pid) + ")";
  return text + ".";
}

}  // namespace pavo
