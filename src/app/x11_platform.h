#pragma once

#include <memory>

#include "app/linux_platform.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

namespace pavo {

// The desktop's components on X11: RandR, XTest and the CLIPBOARD selection.
class X11Platform final : public LinuxPlatform {
 public:
  // Fails when no X display answers or it lacks what the host needs.
  static Result<std::unique_ptr<X11Platform>> open(MainLoop& loop, TransportContext& transport);
  ~X11Platform() override;

 private:
  struct Parts;
  X11Platform(MainLoop& loop, TransportContext& transport, std::unique_ptr<Parts> parts);
  DesktopServices desktop() override;

  std::unique_ptr<Parts> parts_;
};

}  // namespace pavo
