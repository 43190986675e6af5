/*
 * Picks the platform class for a desktop session and opens it, passing on either the platform as
 * its base type or the error its open gave.
 */
#include "app/desktop_selector.h"

#include "app/gnome_platform.h"
#include "app/wlroots_platform.h"
#include "app/x11_platform.h"

namespace pavo {
namespace {

template <typename Platform>
Result<std::unique_ptr<LinuxPlatform>> openAs(MainLoop& loop, TransportContext& transport) {
  auto platform = Platform::open(loop, transport);
  if (!platform) return platform.error();
  // Ownership moves from the concrete pointer into a base pointer; the base's virtual destructor
  // makes deleting through it correct.
  return std::unique_ptr<LinuxPlatform>(std::move(*platform));
}

}  // namespace

Result<std::unique_ptr<LinuxPlatform>> openDesktopPlatform(MainLoop& loop,
                                                           TransportContext& transport,
                                                           DesktopSession session) {
  switch (session) {
    case DesktopSession::gnome:
      return openAs<GnomePlatform>(loop, transport);
    case DesktopSession::wlroots:
      return openAs<WlrootsPlatform>(loop, transport);
    case DesktopSession::x11:
    case DesktopSession::unsupported:
      // An unsupported session also tries X11, so callers that must refuse it check the session
      // themselves.
      break;
  }
  return openAs<X11Platform>(loop, transport);
}

}  // namespace pavo
