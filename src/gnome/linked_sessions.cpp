/*
 * Creates two Mutter sessions in a fixed order: the remote-desktop session comes first, because
 * the screen cast is linked to it by its session id.
 */
#include "gnome/linked_sessions.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <vector>

#include "gnome/gnome_bus.h"

namespace pavo {

Result<std::string> readObjectPath(Result<BusMessage> reply, const std::string& failure) {
  if (!reply) return reply.error();
  const char* path = nullptr;
  if (sd_bus_message_read(reply->get(), "o", &path) < 0) return PavoError{failure};
  // The path points into the reply, which is released on return, hence the copy.
  return std::string(path);
}

Result<std::string> createLinkedSessions(sd_bus* bus, std::string& remotePath,
                                         const std::string& failure) {
  auto created = readObjectPath(callMethod(bus, mutterRemoteDesktop, remoteDesktopPath,
                                           mutterRemoteDesktop, "CreateSession", nullptr, failure),
                                failure);
  if (!created) return created.error();
  // Handed out before the next steps, which may fail and leave the session open for the caller to
  // stop.
  remotePath = *created;
  char* id = nullptr;
  if (sd_bus_get_property_string(bus, mutterRemoteDesktop, remotePath.c_str(), remoteSession,
                                 "SessionId", nullptr, &id) < 0) {
    return PavoError{failure};
  }
  std::vector<BusOption> link{{.key = "remote-desktop-session-id", .number = 0, .text = id}};
  // sd-bus allocated the id for the caller; `link` already holds a copy.
  free(id);
  return readObjectPath(
      callMethod(
          bus, mutterScreenCast, screenCastPath, mutterScreenCast, "CreateSession",
          [&link](sd_bus_message* m) { return appendOptions(m, link); }, failure),
      failure);
}

}  // namespace pavo
