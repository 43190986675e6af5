#pragma once

#include <cstdint>
#include <memory>

#include "displays/display_geometry.h"

namespace pavo {

// The numbers a display reports about its maker, as its EDID carries them.
struct DisplayIdentity {
  std::uint32_t vendor = 0;
  std::uint32_t model = 0;
  std::uint32_t serial = 0;
  bool operator==(const DisplayIdentity&) const = default;
};

// What every virtual display this program adds is known by, so a later run can adopt one.
inline constexpr char pavoDisplayName[] = "Pavo Display";
inline constexpr std::uint32_t pavoVendor = 0x5041;
inline constexpr std::uint32_t pavoModel = 0x5601;
inline constexpr std::uint32_t pavoSerialBase = 0x50410000;

inline bool isPavoIdentity(const DisplayIdentity& identity) {
  return identity.vendor == pavoVendor && identity.model == pavoModel &&
         (identity.serial & 0xffff0000u) == pavoSerialBase;
}

// One virtual display the program added; dropping the object removes the display.
class PavoMonitor {
 public:
  virtual ~PavoMonitor() = default;

  // 0 when there is no display.
  virtual DisplayID displayID() const = 0;
  // False when the display cannot take that size; it keeps its old one then.
  virtual bool resize(int width, int height) = 0;
};

// The component that adds virtual displays. Main thread only.
class VirtualMonitors {
 public:
  virtual ~VirtualMonitors() = default;

  // Whether this machine can get a virtual display at all.
  virtual bool available() = 0;
  // A display of `width` x `height` points on its way, or null when none could be added.
  virtual std::unique_ptr<PavoMonitor> create(int width, int height) = 0;
};

}  // namespace pavo
