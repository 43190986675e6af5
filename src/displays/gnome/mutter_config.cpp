/*
 * Translates between sd-bus messages and MutterConfig, in both directions. Reading walks the reply
 * strictly in signature order, with one helper for each nested struct, and each step runs only
 * while the result so far is not negative, so the first error falls through to the caller. Writing
 * goes the other way and takes each connector's mode from the one marked current, which is how a
 * changed mode reaches Mutter.
 */
#include "displays/gnome/mutter_config.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gnome/bus_call.h"

namespace pavo {

namespace {

// Reads `a{sv}` and keeps the value of `key`, of the basic type `type`, in `value`.
template <typename T>
int readEntry(sd_bus_message* m, const char* key, const char* type, T& value) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering a container gives 0 at the end of the array, which ends the loop without an error,
  // and a negative number on failure. The array itself is then left below. A key that is not found
  // leaves `value` as the caller set it.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    if (r >= 0 && std::strcmp(name, key) == 0) {
      r = sd_bus_message_read(m, "v", type, &value);
    } else if (r >= 0) {
      // The value must be consumed even when it is not wanted, since the entry can be left only
      // once it is read to its end.
      r = skipVariant(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

int readScales(sd_bus_message* m, std::vector<double>& scales) {
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'd', &data, &size);
  if (r < 0) return r;
  const auto* first = static_cast<const double*>(data);
  // The size is in bytes, so 24 bytes make 3 scales. The data belongs to the message, hence the
  // copy.
  scales.assign(first, first + size / sizeof(double));
  return r;
}

int readMode(sd_bus_message* m, MutterMode& mode) {
  const char* id = nullptr;
  double preferredScale = 0;
  int r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refreshRate,
                              &preferredScale);
  // The string lives in the message and the pointer stays null when the read fails, so it is
  // copied only on success.
  if (r >= 0) mode.id = id;
  if (r >= 0) r = readScales(m, mode.scales);
  // sd-bus writes a D-Bus boolean as an int, so it cannot be read straight into the bool field.
  int current = 0;
  if (r >= 0) r = readEntry(m, "is-current", "b", current);
  mode.current = current != 0;
  return r;
}

// One monitor: `(ssss)a(siiddada{sv})a{sv}`, inside its struct.
int readMonitor(sd_bus_message* m, MutterConfig& config) {
  const char* connector = nullptr;
  const char* ignored = nullptr;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &ignored, &ignored, &ignored);
  if (r < 0) return r;
  // This makes an entry even for a monitor that lists no modes. The reference stays good while the
  // loop appends to the list.
  std::vector<MutterMode>& modes = config.modes[connector];
  r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    // The mode joins the list before it is read, so a failure leaves a half-filled one behind and
    // the caller must drop the whole config.
    r = readMode(m, modes.emplace_back());
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_skip(m, "a{sv}");
  return r;
}

int readLogicalMonitor(sd_bus_message* m, MutterLogicalMonitor& logical) {
  int primary = 0;
  int r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale,
                              &logical.transform, &primary);
  logical.primary = primary != 0;
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ssss)");
  const char* connector = nullptr;
  const char* ignored = nullptr;
  // Reading a whole struct gives 0 once the array has no more, which ends the loop with every
  // connector collected.
  while (r >= 0 &&
         (r = sd_bus_message_read(m, "(ssss)", &connector, &ignored, &ignored, &ignored)) > 0) {
    logical.connectors.emplace_back(connector);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_skip(m, "a{sv}");
  return r;
}

int appendLogicalMonitor(sd_bus_message* m, const MutterConfig& config,
                         const MutterLogicalMonitor& logical) {
  int r = sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})");
  if (r >= 0) {
    r = sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                              int(logical.primary));
  }
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ssa{sv})");
  for (const std::string& connector : logical.connectors) {
    const MutterMode* mode = config.currentMode(connector);
    // Returns with containers still open, so the message must not be sent after this error.
    if (!mode) return -EINVAL;
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ssa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "ss", connector.c_str(), mode->id.c_str());
    if (r >= 0) r = appendOptions(m, {});
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

const MutterMode* MutterConfig::currentMode(const std::string& connector) const {
  auto found = modes.find(connector);
  if (found == modes.end()) return nullptr;
  auto mode = std::find_if(found->second.begin(), found->second.end(),
                           [](const MutterMode& m) { return m.current; });
  // The pointer leads into this config's own list, so it holds only while the config lives and
  // that list is not changed.
  return mode == found->second.end() ? nullptr : &*mode;
}

// GetCurrentState's reply: `ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}`.
int readMutterConfig(sd_bus_message* m, MutterConfig& config) {
  int r = sd_bus_message_read(m, "u", &config.serial);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    r = readMonitor(m, config);
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    r = readLogicalMonitor(m, config.logicalMonitors.emplace_back());
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  // When the reply has no such property, the layout mode keeps its default, the logical layout.
  if (r >= 0) r = readEntry(m, "layout-mode", "u", config.layoutMode);
  return r;
}

int appendLogicalMonitors(sd_bus_message* m, const MutterConfig& config) {
  int r = sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))");
  for (const MutterLogicalMonitor& logical : config.logicalMonitors) {
    if (r >= 0) r = appendLogicalMonitor(m, config, logical);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace pavo
