#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct sd_bus_message;

namespace pavo {

// One mode of a monitor as DisplayConfig lists it.
struct MutterMode {
  std::string id;  // "1920x1080@60.000"
  int width = 0;   // pixels
  int height = 0;
  double refreshRate = 0;
  std::vector<double> scales;  // the scales a logical monitor in this mode may take
  bool current = false;
};

struct MutterLogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
  bool primary = false;
  std::vector<std::string> connectors;
};

// Mutter's monitors configuration: what GetCurrentState tells and ApplyMonitorsConfig takes.
struct MutterConfig {
  static constexpr std::uint32_t logicalLayout = 1;

  std::uint32_t serial = 0;
  std::uint32_t layoutMode = logicalLayout;
  std::map<std::string, std::vector<MutterMode>> modes;  // by connector, in Mutter's order
  std::vector<MutterLogicalMonitor> logicalMonitors;

  // The connector's current mode; null when it has none.
  const MutterMode* currentMode(const std::string& connector) const;
};

// Reads GetCurrentState's reply into `config`; negative on a malformed reply.
int readMutterConfig(sd_bus_message* reply, MutterConfig& config);
// Appends ApplyMonitorsConfig's logical monitors, `a(iiduba(ssa{sv}))`, each monitor in the
// mode marked current; negative when one has none.
int appendLogicalMonitors(sd_bus_message* call, const MutterConfig& config);

}  // namespace pavo
