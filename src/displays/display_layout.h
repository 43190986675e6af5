#pragma once

#include <optional>
#include <vector>

#include "displays/display_geometry.h"
#include "displays/pavo_monitor.h"

namespace pavo {

// A display's place in the global display space, in whole points.
struct DisplayOrigin {
  DisplayID display = 0;
  int x = 0;
  int y = 0;
  bool operator==(const DisplayOrigin&) const = default;
};

// What the monitor controller asks of the window system beyond `DisplayServer`: identities,
// mirroring, the online list, and moving displays. Main thread only.
class DisplayLayout {
 public:
  virtual ~DisplayLayout() = default;

  // None when the display tells nothing about its maker.
  virtual std::optional<DisplayIdentity> identity(DisplayID display) = 0;
  // The display shows the same picture as another one.
  virtual bool isMirrored(DisplayID display) = 0;
  // Every display that is connected or switched on; none when the list cannot be read.
  virtual std::optional<std::vector<DisplayID>> onlineDisplays() = 0;
  // Moves the displays to these origins in one change; the one at 0,0 becomes main.
  virtual bool moveOrigins(const std::vector<DisplayOrigin>& origins) = 0;
};

}  // namespace pavo
