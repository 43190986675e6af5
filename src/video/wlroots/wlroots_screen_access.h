#pragma once

#include "video/screen_access.h"
#include "wayland/wayland_connection.h"

namespace pavo {

// On wlroots any client may copy the screen: screencopy asks no permission.
class WlrootsScreenAccess final : public ScreenAccess {
 public:
  explicit WlrootsScreenAccess(WaylandConnection& connection) : connection_(connection) {}
  bool hasScreen() override {
    return !connection_.lost() && connection_.offers("zwlr_screencopy_manager_v1");
  }

 private:
  WaylandConnection& connection_;
};

}  // namespace pavo
