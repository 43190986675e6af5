#include "app/desktop_session.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "gnome/mutter_presence.h"
#include "wayland/wayland_globals.h"

namespace pavo {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool wlrootsCompositor() {
  auto offered = offeredWaylandInterfaces();
  if (!offered) return false;
  auto has = [&](std::string_view name) {
    return std::find(offered->begin(), offered->end(), name) != offered->end();
  };
  return has("zwlr_screencopy_manager_v1") && has("zwlr_virtual_pointer_manager_v1");
}

}  // namespace

DesktopSession detectDesktopSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // A session type inherited by a program given an X display of its own (a test's Xvfb) is
  // not the session it runs in; a Wayland session always names its socket.
  bool wayland =
      set("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland" && !set("DISPLAY"));
  if (wayland) {
    if (mutterOnSessionBus()) return DesktopSession::gnome;
    return wlrootsCompositor() ? DesktopSession::wlroots : DesktopSession::unsupported;
  }
  return set("DISPLAY") ? DesktopSession::x11 : DesktopSession::unsupported;
}

}  // namespace pavo
