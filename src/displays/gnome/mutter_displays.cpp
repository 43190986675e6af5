#include "displays/gnome/mutter_displays.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "displays/gnome/mutter_config.h"
#include "gnome/bus_call.h"

namespace pavo {

namespace {

constexpr char configPath[] = "/org/gnome/Mutter/DisplayConfig";
// Until the session ends or the next change; never written to monitors.xml.
constexpr std::uint32_t temporaryMethod = 1;
DisplayRect boundsOf(const MutterLogicalMonitor& logical, const MutterMode& mode,
                     std::uint32_t layoutMode) {
  double width = mode.width;
  double height = mode.height;
  // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
  if (logical.transform % 2 == 1) std::swap(width, height);
  if (layoutMode == MutterConfig::logicalLayout && logical.scale > 0) {
    width /= logical.scale;
    height /= logical.scale;
  }
  return {double(logical.x), double(logical.y), width, height};
}

}  // namespace

struct MutterDisplayServer::State {
  std::mutex mutex;
  std::vector<MutterMonitor> monitors;   // guarded by mutex
  std::map<std::string, DisplayID> ids;  // guarded by mutex; only a virtual monitor rebinds one
  DisplayID nextID = 1;                  // guarded by mutex
  std::optional<MutterConfig> config;    // guarded by mutex; none while Mutter is gone
  std::optional<DisplayID> awaited;      // guarded by mutex; a monitor asked for, not shown yet
  sd_bus_slot* changes = nullptr;        // bus thread

  void clear() {
    std::lock_guard lock(mutex);
    monitors.clear();
    config.reset();
    // A monitor asked of a Mutter that has gone never comes; its connectors keep their ids.
    awaited.reset();
  }

  Result<void> refresh(sd_bus* bus) {
    auto reply = callMethod(bus, mutterDisplayConfig, configPath, mutterDisplayConfig,
                            "GetCurrentState", nullptr, "Couldn’t read GNOME’s displays.");
    MutterConfig read;
    if (!reply || readMutterConfig(reply->get(), read) < 0) {
      clear();
      if (!reply) return reply.error();
      return PavoError{"Couldn’t read GNOME’s displays."};
    }
    std::lock_guard lock(mutex);
    std::vector<MutterMonitor> previous = std::exchange(monitors, {});
    for (const MutterLogicalMonitor& logical : read.logicalMonitors) {
      for (const std::string& connector : logical.connectors) {
        const MutterMode* mode = read.currentMode(connector);
        if (!mode) continue;
        monitors.push_back({idFor(connector, previous), connector,
                            boundsOf(logical, *mode, read.layoutMode), mode->width, mode->height,
                            logical.primary, logical.scale});
      }
    }
    settleAwaited(previous);
    config = std::move(read);
    return {};
  }

  // With `mutex` held. While a monitor is awaited, a connector that was not shown a moment ago
  // is taken to be it: Mutter reuses a removed virtual monitor's connector for the next one.
  DisplayID idFor(const std::string& connector, const std::vector<MutterMonitor>& previous) {
    const bool appeared =
        std::none_of(previous.begin(), previous.end(),
                     [&](const MutterMonitor& m) { return m.connector == connector; });
    if (awaited && appeared) {
      ids[connector] = *std::exchange(awaited, std::nullopt);
      return ids[connector];
    }
    auto [entry, added] = ids.try_emplace(connector, nextID);
    if (added) ++nextID;
    return entry->second;
  }

  // With `mutex` held. Mutter may also resize a virtual monitor in place: the wait ends then.
  void settleAwaited(const std::vector<MutterMonitor>& previous) {
    if (!awaited) return;
    auto byID = [id = *awaited](const MutterMonitor& m) { return m.id == id; };
    auto now = std::find_if(monitors.begin(), monitors.end(), byID);
    auto before = std::find_if(previous.begin(), previous.end(), byID);
    if (now != monitors.end() && before != previous.end() &&
        (before->pixelWidth != now->pixelWidth || before->pixelHeight != now->pixelHeight)) {
      awaited.reset();
    }
  }

  static int changed(sd_bus_message* message, void* self, sd_bus_error*) {
    // A failed read leaves no displays until the next change.
    std::ignore = static_cast<State*>(self)->refresh(sd_bus_message_get_bus(message));
    return 0;
  }

  void subscribe(sd_bus* bus) {
    changes = sd_bus_slot_unref(changes);
    if (!bus) return;
    sd_bus_match_signal(bus, &changes, mutterDisplayConfig, configPath, mutterDisplayConfig,
                        "MonitorsChanged", &State::changed, this);
  }
};

Result<std::unique_ptr<MutterDisplayServer>> MutterDisplayServer::open(GnomeBus& bus) {
  auto state = std::make_shared<State>();
  auto read = bus.ask<void>([state](sd_bus* connection) {
    state->subscribe(connection);
    return state->refresh(connection);
  });
  if (!read) {
    bus.post([state](sd_bus*) { state->changes = sd_bus_slot_unref(state->changes); });
    return read.error();
  }
  return std::unique_ptr<MutterDisplayServer>(new MutterDisplayServer(bus, std::move(state)));
}

MutterDisplayServer::MutterDisplayServer(GnomeBus& bus, std::shared_ptr<State> state)
    : bus_(bus), state_(std::move(state)) {
  // A new Mutter is a new owner of the name: the old match no longer hears it.
  watch_ = bus_.watchCompositor([&bus = bus_, state = state_](bool present) {
    if (!present) return state->clear();
    bus.post([state](sd_bus* connection) {
      state->subscribe(connection);
      std::ignore = state->refresh(connection);
    });
  });
}

MutterDisplayServer::~MutterDisplayServer() {
  // The slot points at the state, so the state lives until the bus thread lets go of it.
  bus_.post([state = state_](sd_bus*) { state->changes = sd_bus_slot_unref(state->changes); });
}

DisplayID MutterDisplayServer::mainDisplay() {
  std::lock_guard lock(state_->mutex);
  for (const MutterMonitor& monitor : state_->monitors) {
    if (monitor.primary) return monitor.id;
  }
  return state_->monitors.empty() ? 0 : state_->monitors.front().id;
}

std::vector<DisplayID> MutterDisplayServer::activeDisplays() {
  std::lock_guard lock(state_->mutex);
  std::vector<DisplayID> ids;
  for (const MutterMonitor& monitor : state_->monitors) ids.push_back(monitor.id);
  return ids;
}

bool MutterDisplayServer::isActive(DisplayID display) {
  return monitor(display).has_value();
}

std::optional<DisplayRect> MutterDisplayServer::bounds(DisplayID display) {
  auto found = monitor(display);
  if (!found) return std::nullopt;
  return found->bounds;
}

std::optional<DisplayPoint> MutterDisplayServer::cursorPosition() {
  {
    std::lock_guard lock(cursorMutex_);
    if (cursor_) return cursor_;
  }
  auto main = bounds(mainDisplay());
  if (!main) return std::nullopt;
  return DisplayPoint{main->x + main->width / 2, main->y + main->height / 2};
}

std::optional<MutterMonitor> MutterDisplayServer::monitor(DisplayID display) {
  std::lock_guard lock(state_->mutex);
  auto found = std::find_if(state_->monitors.begin(), state_->monitors.end(),
                            [display](const MutterMonitor& m) { return m.id == display; });
  if (found == state_->monitors.end()) return std::nullopt;
  return *found;
}

std::optional<MutterConfig> MutterDisplayServer::config() {
  std::lock_guard lock(state_->mutex);
  return state_->config;
}

std::optional<std::string> MutterDisplayServer::connector(DisplayID display) {
  auto found = monitor(display);
  if (!found) return std::nullopt;
  return found->connector;
}

DisplayID MutterDisplayServer::awaitNewMonitor(DisplayID id) {
  std::lock_guard lock(state_->mutex);
  if (id == 0) id = state_->nextID++;
  state_->awaited = id;
  return id;
}

void MutterDisplayServer::stopAwaiting(DisplayID id) {
  std::lock_guard lock(state_->mutex);
  if (id != 0 && state_->awaited == id) state_->awaited.reset();
}

std::optional<DisplayID> MutterDisplayServer::displayOf(const std::string& connector) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->ids.find(connector);
  if (found == state_->ids.end()) return std::nullopt;
  return found->second;
}

Result<void> MutterDisplayServer::apply(const MutterConfig& config) {
  return bus_.ask<void>([state = state_, config](sd_bus* bus) -> Result<void> {
    const std::string refused = "GNOME refused the display configuration.";
    auto applied = callMethod(
        bus, mutterDisplayConfig, configPath, mutterDisplayConfig, "ApplyMonitorsConfig",
        [&config](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "uu", config.serial, temporaryMethod);
          if (r >= 0) r = appendLogicalMonitors(m, config);
          if (r >= 0) r = appendOptions(m, {});
          return r;
        },
        refused);
    if (!applied) return applied.error();
    // Read back at once, so the next question sees the new layout before MonitorsChanged.
    return state->refresh(bus);
  });
}

}  // namespace pavo
