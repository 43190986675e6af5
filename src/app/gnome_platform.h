#pragma once

#include <memory>

#include "host/host_services.h"
#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "settings/login_item.h"
#include "wire/pavo_error.h"

namespace pavo {

// The real components on GNOME under Wayland: one session-bus connection and one PipeWire
// context for the whole run, Mutter's displays, screencasts, input and clipboard.
// Same lifetime rules as `LinuxPlatform`, which hands its questions to this one there.
class GnomePlatform {
 public:
  // Fails when the session bus, PipeWire or Mutter's DisplayConfig does not answer.
  static Result<std::unique_ptr<GnomePlatform>> open(MainLoop& loop, TransportContext& transport);
  ~GnomePlatform();
  GnomePlatform(const GnomePlatform&) = delete;
  GnomePlatform& operator=(const GnomePlatform&) = delete;

  HostServices services();
  DefaultsStore& defaults();
  LoginItem& loginItem();
  MonitorController& monitors();

 private:
  struct Parts;
  explicit GnomePlatform(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace pavo
