#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_server.h"
#include "displays/gnome/mutter_config.h"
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
  double scale = 1;  // of its logical monitor
};

// The displays of a GNOME session on Wayland, from Mutter's DisplayConfig. The monitors are
// read again on the bus thread whenever Mutter signals MonitorsChanged or comes back, so the
// main loop's questions never wait; while Mutter is gone there are no displays. A display's
// id is a number given to its connector once and kept for the life of the process; a virtual
// monitor brings its own id, also where Mutter gives it a connector used before.
class MutterDisplayServer final : public DisplayServer {
 public:
  // Fails when Mutter's DisplayConfig does not answer. `bus` must outlive it.
  static Result<std::unique_ptr<MutterDisplayServer>> open(GnomeBus& bus);
  ~MutterDisplayServer() override;

  DisplayID mainDisplay() override;
  std::vector<DisplayID> activeDisplays() override;
  bool isActive(DisplayID display) override;
  std::optional<DisplayRect> bounds(DisplayID display) override;
  // Mutter tells a client the pointer only through a screencast's cursor metadata, so this is
  // where a stream last saw it or the host's input last put it; before either, the main
  // display's centre, the best guess there is. None without displays.
  std::optional<DisplayPoint> cursorPosition() override;
  // Any thread: the pointer is at `point`, in the layout's coordinates.
  void cursorMoved(DisplayPoint point) {
    std::lock_guard lock(cursorMutex_);
    cursor_ = point;
  }

  // Any thread.
  std::optional<MutterMonitor> monitor(DisplayID display);
  // Any thread: the configuration last read; none while Mutter is gone.
  std::optional<MutterConfig> config();
  // Any thread: an active display's connector, and the id a connector was given.
  std::optional<std::string> connector(DisplayID display);
  std::optional<DisplayID> displayOf(const std::string& connector);
  // Any thread: the next connector Mutter shows that it did not show before gets `id` (a new
  // id when 0), which is returned; for a monitor asked for before Mutter shows it.
  DisplayID awaitNewMonitor(DisplayID id = 0);
  void stopAwaiting(DisplayID id);
  // Any thread but the bus thread. Applies `config` until the session ends (ApplyMonitorsConfig,
  // temporary, against its serial) and reads the monitors again; waits at most 2 s.
  Result<void> apply(const MutterConfig& config);

 private:
  // What the bus thread shares with this object's owner; outlives it until the bus lets go.
  struct State;
  explicit MutterDisplayServer(GnomeBus& bus, std::shared_ptr<State> state);

  GnomeBus& bus_;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> watch_;
  std::mutex cursorMutex_;
  std::optional<DisplayPoint> cursor_;  // guarded by cursorMutex_
};

}  // namespace pavo
