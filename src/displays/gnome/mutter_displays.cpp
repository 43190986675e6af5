#include "displays/gnome/mutter_displays.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "gnome/bus_call.h"

namespace pavo {

namespace {

constexpr char configPath[] = "/org/gnome/Mutter/DisplayConfig";
constexpr std::uint32_t logicalLayout = 1;

struct CurrentMode {
  int width = 0;
  int height = 0;
};

struct LogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
  bool primary = false;
  std::vector<std::string> connectors;
};

// Reads `a{sv}` and returns whether its Boolean `key` is true.
int readFlag(sd_bus_message* m, const char* key, bool& flag) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    if (r >= 0 && std::strcmp(name, key) == 0) {
      int value = 0;
      r = sd_bus_message_read(m, "v", "b", &value);
      flag = value != 0;
    } else if (r >= 0) {
      r = skipVariant(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// One monitor: `(ssss)a(siiddada{sv})a{sv}`, inside its struct.
int readMonitor(sd_bus_message* m, std::map<std::string, CurrentMode>& modes) {
  const char* connector = nullptr;
  const char* ignored = nullptr;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &ignored, &ignored, &ignored);
  std::string name = connector ? connector : "";
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    const char* id = nullptr;
    int width = 0;
    int height = 0;
    double refresh = 0;
    double preferredScale = 0;
    bool current = false;
    r = sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale);
    if (r >= 0) r = sd_bus_message_skip(m, "ad");
    if (r >= 0) r = readFlag(m, "is-current", current);
    if (r >= 0 && current) modes[name] = {width, height};
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_skip(m, "a{sv}");
  return r;
}

int readLogicalMonitor(sd_bus_message* m, LogicalMonitor& logical) {
  int primary = 0;
  int r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale,
                              &logical.transform, &primary);
  logical.primary = primary != 0;
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ssss)");
  const char* connector = nullptr;
  const char* ignored = nullptr;
  while (r >= 0 &&
         (r = sd_bus_message_read(m, "(ssss)", &connector, &ignored, &ignored, &ignored)) > 0) {
    logical.connectors.emplace_back(connector);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_skip(m, "a{sv}");
  return r;
}

int readLayoutMode(sd_bus_message* m, std::uint32_t& mode) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    if (r >= 0 && std::strcmp(name, "layout-mode") == 0) {
      r = sd_bus_message_read(m, "v", "u", &mode);
    } else if (r >= 0) {
      r = skipVariant(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// GetCurrentState's reply: `ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}`.
int readState(sd_bus_message* m, std::map<std::string, CurrentMode>& modes,
              std::vector<LogicalMonitor>& logicals, std::uint32_t& layoutMode) {
  std::uint32_t serial = 0;
  int r = sd_bus_message_read(m, "u", &serial);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    r = readMonitor(m, modes);
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    r = readLogicalMonitor(m, logicals.emplace_back());
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = readLayoutMode(m, layoutMode);
  return r;
}

DisplayRect boundsOf(const LogicalMonitor& logical, CurrentMode mode, std::uint32_t layoutMode) {
  double width = mode.width;
  double height = mode.height;
  // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
  if (logical.transform % 2 == 1) std::swap(width, height);
  if (layoutMode == logicalLayout && logical.scale > 0) {
    width /= logical.scale;
    height /= logical.scale;
  }
  return {double(logical.x), double(logical.y), width, height};
}

}  // namespace

struct MutterDisplayServer::State {
  std::mutex mutex;
  std::vector<MutterMonitor> monitors;   // guarded by mutex
  std::map<std::string, DisplayID> ids;  // guarded by mutex; never forgets a connector
  DisplayID nextID = 1;                  // guarded by mutex
  sd_bus_slot* changes = nullptr;        // bus thread

  void clear() {
    std::lock_guard lock(mutex);
    monitors.clear();
  }

  Result<void> refresh(sd_bus* bus) {
    auto reply = callMethod(bus, mutterDisplayConfig, configPath, mutterDisplayConfig,
                            "GetCurrentState", nullptr, "Couldn’t read GNOME’s displays.");
    if (!reply) {
      clear();
      return reply.error();
    }
    std::map<std::string, CurrentMode> modes;
    std::vector<LogicalMonitor> logicals;
    std::uint32_t layoutMode = logicalLayout;
    if (readState(reply->get(), modes, logicals, layoutMode) < 0) {
      clear();
      return PavoError{"Couldn’t read GNOME’s displays."};
    }
    std::lock_guard lock(mutex);
    monitors.clear();
    for (const LogicalMonitor& logical : logicals) {
      for (const std::string& connector : logical.connectors) {
        auto [entry, added] = ids.try_emplace(connector, nextID);
        if (added) ++nextID;
        CurrentMode mode = modes[connector];
        monitors.push_back({entry->second, connector, boundsOf(logical, mode, layoutMode),
                            mode.width, mode.height, logical.primary});
      }
    }
    return {};
  }

  static int changed(sd_bus_message* message, void* self, sd_bus_error*) {
    // A failed read leaves no displays until the next change.
    [[maybe_unused]] auto read =
        static_cast<State*>(self)->refresh(sd_bus_message_get_bus(message));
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
      [[maybe_unused]] auto read = state->refresh(connection);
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

std::optional<MutterMonitor> MutterDisplayServer::monitor(DisplayID display) {
  std::lock_guard lock(state_->mutex);
  auto found = std::find_if(state_->monitors.begin(), state_->monitors.end(),
                            [display](const MutterMonitor& m) { return m.id == display; });
  if (found == state_->monitors.end()) return std::nullopt;
  return *found;
}

}  // namespace pavo
