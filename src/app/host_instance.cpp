/*
 * Decides how a launch ends up: refused, handed to a host that already runs, or run as the host
 * here. The claim on the control socket settles which, since it yields the socket, a description
 * of the holder, or an error. The claimed socket is then passed by ownership to the desktop app or
 * to the host without windows.
 */
#include "app/host_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/desktop_app.h"
#include "app/desktop_session.h"
#include "app/headless_host.h"
#include "control/control_protocol.h"
#include "control/linux/control_socket_service.h"

namespace pavo {
namespace {

// Bounds each wait for more bytes, not the whole answer.
constexpr int answerLimitMS = 5000;
// Checked before each read, so a reply can pass it by part of one chunk: 4095 bytes held plus 1024
// read gives 5119.
constexpr std::size_t answerLineLimit = 4096;

bool inDesktopSession() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// The running host's answer to "show"; none when it did not give one in time.
std::optional<AnswerLine> askToShow(const std::string& path) {
  auto fd = connectControl(path);
  if (!fd) return std::nullopt;
  const std::string request = requestLine({ControlRequest::Kind::show, {}}) + "\n";
  std::string reply;
  // A short send counts as failure: the loop is skipped and the empty reply yields none.
  bool sent = send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
  while (sent && reply.find('\n') == std::string::npos && reply.size() < answerLineLimit) {
    pollfd probe{fd->get(), POLLIN, 0};
    int ready = poll(&probe, 1, answerLimitMS);
    // An interrupted wait starts again with the full limit.
    if (ready < 0 && errno == EINTR) continue;
    char chunk[1024];
    // A timeout leaves `ready` at 0, which gives `got` 0 and ends the loop just as a closed
    // connection does.
    ssize_t got = ready > 0 ? read(fd->get(), chunk, sizeof chunk) : 0;
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  auto end = reply.find('\n');
  if (end == std::string::npos) return std::nullopt;
  return parseAnswerLine(reply.substr(0, end));
}

int refuse(const std::string& line) {
  std::fprintf(stderr, "pavo-host: %s\n", line.c_str());
  return 1;
}

// Only the answer "ok" gives status 0. An "error" answer adds its own text to the line; silence or
// any other word adds "It did not answer."
int meetRunningHost(const std::string& path, const ControlSocket::Held& held, bool desktop) {
  std::string line = anotherHostText(held);
  if (!desktop) return refuse(line);
  auto answer = askToShow(path);
  if (answer && answer->word == "ok") return 0;
  return refuse(line + " " +
                (answer && answer->word == "error" ? answer->text : "It did not answer."));
}

}  // namespace

int runHost(bool headless, bool testHost) {
  // A desktop this host has no backends for gets one line before anything starts.
  if (detectDesktopSession() == DesktopSession::unsupported) {
    std::fprintf(stderr, "%s\n", unsupportedDesktopLine);
    return unsupportedSessionStatus;
  }
  const bool desktop = !headless && inDesktopSession();
  auto path = controlSocketPath();
  if (!path) return refuse(path.error().message);
  auto claim = ControlSocket::claim(*path);
  if (auto* held = std::get_if<ControlSocket::Held>(&claim)) {
    return meetRunningHost(*path, *held, desktop);
  }
  if (auto* error = std::get_if<PavoError>(&claim)) {
    return refuse("can’t start without the control socket: " + error->message);
  }
  auto control = std::move(std::get<std::unique_ptr<ControlSocket>>(claim));
  if (desktop) {
    // No status means no display answered and `control` was not moved from, so the same claim
    // still serves the host below.
    if (auto status = runDesktopApp(testHost, control)) return *status;
  }
  return runHeadless(testHost, std::move(control));
}

}  // namespace pavo
