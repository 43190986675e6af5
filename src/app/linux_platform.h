#pragma once

#include <memory>

#include "host/host_services.h"
#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "settings/login_item.h"
#include "wire/pavo_error.h"

namespace pavo {

class GnomePlatform;

// The real components the host controller works through on a Linux X11 desktop, opened once
// for a run of the program. The loop and the transport must outlive it; it must outlive the
// controller its services were given to.
class LinuxPlatform {
 public:
  // On GNOME under Wayland the components are `GnomePlatform`'s. Fails when no usable X
  // display answers, or GNOME's bus, PipeWire or displays do not.
  static Result<std::unique_ptr<LinuxPlatform>> open(MainLoop& loop, TransportContext& transport);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // The controller's services; `--test-host` lines go to standard output.
  HostServices services();

  DefaultsStore& defaults();
  LoginItem& loginItem();
  MonitorController& monitors();

 private:
  struct Parts;
  explicit LinuxPlatform(std::unique_ptr<Parts> parts);
  explicit LinuxPlatform(std::unique_ptr<GnomePlatform> gnome);
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<GnomePlatform> gnome_;
};

}  // namespace pavo
