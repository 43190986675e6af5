#pragma once

#include <memory>

#include "host/host_services.h"
#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "settings/login_item.h"
#include "wire/pavo_error.h"

namespace pavo {

// What differs from one desktop to the next: how the host sees the screen and drives it.
struct DesktopServices {
  DisplayServer& displays;
  ScreenAccess& screen;
  AccessibilityTrust& trust;
  EventSink& events;
  Pasteboard& pasteboard;
  DisplaySizing& sizing;
  MonitorController& monitors;
  DesktopFactory makeDesktop;
};

// The real components the host controller works through on a Linux desktop, opened once for a
// run of the program: the desktop's own and those every desktop
// shares (secrets, defaults, the tailnet, voice, the login item). The loop and the transport
// must outlive it; it must outlive the controller its services were given to.
class LinuxPlatform {
 public:
  // The desktop's own part is a subclass's (`X11Platform`, `GnomePlatform`); the selector
  // (desktop_selector.h) opens the one for this session.
  virtual ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // The controller's services; `--test-host` lines go to standard output.
  HostServices services();

  DefaultsStore& defaults();
  LoginItem& loginItem();
  MonitorController& monitors();

 protected:
  LinuxPlatform(MainLoop& loop, TransportContext& transport);

  // The desktop's components; they live as long as the platform.
  virtual DesktopServices desktop() = 0;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace pavo
