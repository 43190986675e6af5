#pragma once

#include <memory>

#include "app/desktop_session.h"
#include "app/linux_platform.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

namespace pavo {

// The one place that knows which desktops have backends: the platform for `session`, X11's
// where no Wayland desktop of ours is found. Fails with the platform's reason when its parts
// do not answer.
Result<std::unique_ptr<LinuxPlatform>> openDesktopPlatform(
    MainLoop& loop, TransportContext& transport, DesktopSession session = detectDesktopSession());

}  // namespace pavo
