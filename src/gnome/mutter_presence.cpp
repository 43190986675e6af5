/*
 * Asks on a connection of its own, closed before returning, and stops at the first of the three
 * names without an owner.
 */
#include "gnome/mutter_presence.h"

#include <systemd/sd-bus.h>

#include "gnome/bus_call.h"
#include "gnome/gnome_bus.h"

namespace pavo {

bool mutterOnSessionBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  bool present = nameHasOwner(bus, mutterScreenCast) && nameHasOwner(bus, mutterRemoteDesktop) &&
                 nameHasOwner(bus, mutterDisplayConfig);
  sd_bus_flush_close_unref(bus);
  return present;
}

}  // namespace pavo
