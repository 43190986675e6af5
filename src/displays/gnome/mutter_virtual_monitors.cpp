/*
 * Creates a monitor and turns one whose session failed to begin, marked by display id 0, into
 * null.
 */
#include "displays/gnome/mutter_virtual_monitors.h"

#include "displays/gnome/mutter_virtual_monitor.h"

namespace pavo {

std::unique_ptr<PavoMonitor> MutterVirtualMonitors::create(int width, int height) {
  auto monitor = std::make_unique<MutterVirtualMonitor>(bus_, pipewire_, displays_, width, height);
  if (monitor->displayID() == 0) return nullptr;
  return monitor;
}

}  // namespace pavo
