#pragma once

#include <memory>

#include "app/linux_platform.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

namespace pavo {

// The desktop's components on GNOME under Wayland: one session-bus connection and one PipeWire
// context for the whole run, Mutter's displays, screencasts, input and clipboard.
class GnomePlatform final : public LinuxPlatform {
 public:
  // Fails when the session bus, PipeWire or Mutter's DisplayConfig does not answer.
  static Result<std::unique_ptr<GnomePlatform>> open(MainLoop& loop, TransportContext& transport);
  ~GnomePlatform() override;

 private:
  struct Parts;
  GnomePlatform(MainLoop& loop, TransportContext& transport, std::unique_ptr<Parts> parts);
  DesktopServices desktop() override;

  std::unique_ptr<Parts> parts_;
};

}  // namespace pavo
