#pragma once

#include "video/screen_access.h"

namespace pavo {

// Capture is allowed when the X display opens and a one-pixel capture of it succeeds.
class X11ScreenAccess final : public ScreenAccess {
 public:
  bool hasScreen() override;
};

}  // namespace pavo
