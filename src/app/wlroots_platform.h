#pragma once

#include <memory>

#include "app/linux_platform.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

namespace pavo {

// The desktop's components on a wlroots compositor (sway, Hyprland, labwc, river) under
// Wayland: one connection for the displays and input, with the capture and the clipboard on
// connections of their own.
class WlrootsPlatform final : public LinuxPlatform {
 public:
  // Fails when the compositor does not answer or lacks screencopy, the virtual pointer or the
  // clipboard control.
  static Result<std::unique_ptr<WlrootsPlatform>> open(MainLoop& loop, TransportContext& transport);
  ~WlrootsPlatform() override;

 private:
  struct Parts;
  WlrootsPlatform(MainLoop& loop, TransportContext& transport, std::unique_ptr<Parts> parts);
  DesktopServices desktop() override;

  std::unique_ptr<Parts> parts_;
};

}  // namespace pavo
