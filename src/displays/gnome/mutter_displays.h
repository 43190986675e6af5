#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_server.h"
#include "gnome/gnome_bus.h"
#include "wire/pavo_error.h"

struct sd_bus;

namespace pavo {

// One active monitor as Mutter's DisplayConfig shows it.
struct MutterMonitor {
  DisplayID id = 0;
  std::string connector;  // "Meta-0", "DP-1"
  DisplayRect bounds;     // in the layout's coordinates
  int pixelWidth = 0;     // the current mode
  int pixelHeight = 0;
  bool primary = false;
};

// The displays of a GNOME session on Wayland, from Mutter's DisplayConfig. The monitors are
// read again on the bus thread whenever Mutter signals MonitorsChanged or comes back, so the
// main loop's questions never wait; while Mutter is gone there are no displays. A display's
// id is a number given to its connector once and kept for the life of the process.
class MutterDisplayServer final : public DisplayServer {
 public:
  // Fails when Mutter's DisplayConfig does not answer. `bus` must outlive it.
  static Result<std::unique_ptr<MutterDisplayServer>> open(GnomeBus& bus);
  ~MutterDisplayServer() override;

  DisplayID mainDisplay() override;
  std::vector<DisplayID> activeDisplays() override;
  bool isActive(DisplayID display) override;
  std::optional<DisplayRect> bounds(DisplayID display) override;
  // Mutter tells a client the pointer only through a screencast's cursor metadata.
  std::optional<DisplayPoint> cursorPosition() override { return std::nullopt; }

  // Any thread.
  std::optional<MutterMonitor> monitor(DisplayID display);

 private:
  // What the bus thread shares with this object's owner; outlives it until the bus lets go.
  struct State;
  explicit MutterDisplayServer(GnomeBus& bus, std::shared_ptr<State> state);

  GnomeBus& bus_;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> watch_;
};

}  // namespace pavo
