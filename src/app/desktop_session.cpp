#include "app/desktop_session.h"

#include <cstdlib>
#include <string_view>

#include "gnome/mutter_presence.h"

namespace pavo {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

DesktopSession detectDesktopSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // A session type inherited by a program given an X display of its own (a test's Xvfb) is
  // not the session it runs in; a Wayland session always names its socket.
  bool wayland =
      set("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland" && !set("DISPLAY"));
  if (wayland) return mutterOnSessionBus() ? DesktopSession::gnome : DesktopSession::unsupported;
  return set("DISPLAY") ? DesktopSession::x11 : DesktopSession::unsupported;
}

}  // namespace pavo
