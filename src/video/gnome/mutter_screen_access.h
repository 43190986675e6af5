#pragma once

#include "gnome/gnome_bus.h"
#include "video/screen_access.h"

namespace pavo {

// On GNOME the screen may be recorded, with no dialog, while Mutter's ScreenCast answers.
class MutterScreenAccess final : public ScreenAccess {
 public:
  explicit MutterScreenAccess(GnomeBus& bus) : bus_(bus) {}
  bool hasScreen() override { return bus_.compositorPresent(); }

 private:
  GnomeBus& bus_;
};

}  // namespace pavo
