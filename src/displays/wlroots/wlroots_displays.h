#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_server.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_outputs.h"

namespace pavo {

// The displays of a wlroots compositor (sway, Hyprland, labwc, river): its outputs, named and
// placed by xdg-output. An id per output name, given once and kept for the process. wlroots
// knows no primary output: the main display is the one at 0,0 (else the first listed). No
// protocol tells where the pointer is, so the cursor position is where this program's input
// last put it.
class WlrootsDisplayServer final : public DisplayServer {
 public:
  // `connection` must outlive it.
  explicit WlrootsDisplayServer(WaylandConnection& connection);

  DisplayID mainDisplay() override;
  std::vector<DisplayID> activeDisplays() override;
  bool isActive(DisplayID display) override;
  std::optional<DisplayRect> bounds(DisplayID display) override;
  std::optional<DisplayPoint> cursorPosition() override { return pointer_; }
  std::string name(DisplayID display) override;

  // Main thread. The output behind `display`, while it is listed.
  std::optional<WaylandOutput> output(DisplayID display);
  // The rectangle every output lies in; none without outputs.
  std::optional<DisplayRect> layoutBounds();
  // Where this program's input put the pointer.
  void notePointer(DisplayPoint point) { pointer_ = point; }
  WaylandConnection& connection() { return connection_; }
  WaylandOutputs& outputs() { return outputs_; }

 private:
  DisplayID idFor(const std::string& name);
  std::vector<std::pair<DisplayID, WaylandOutput>> listed();

  WaylandConnection& connection_;
  WaylandOutputs outputs_;
  std::map<std::string, DisplayID> ids_;
  DisplayID nextID_ = 1;
  std::optional<DisplayPoint> pointer_;
};

}  // namespace pavo
