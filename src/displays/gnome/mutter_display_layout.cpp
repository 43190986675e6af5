/*
 * Moves monitors by editing a copy of the configuration last read, then handing it over whole.
 * Nothing reaches Mutter before the final apply, so a monitor without an origin ends the call with
 * the real layout untouched.
 */
#include "displays/gnome/mutter_display_layout.h"

#include <algorithm>

namespace pavo {

bool MutterDisplayLayout::moveOrigins(const std::vector<DisplayOrigin>& origins) {
  auto config = displays_.config();
  if (!config || config->logicalMonitors.empty()) return false;
  for (MutterLogicalMonitor& logical : config->logicalMonitors) {
    if (logical.connectors.empty()) return false;
    // The first connector stands for the whole logical monitor.
    auto display = displays_.displayOf(logical.connectors.front());
    auto origin = std::find_if(origins.begin(), origins.end(), [&](const DisplayOrigin& o) {
      return display && o.display == *display;
    });
    if (origin == origins.end()) return false;
    logical.x = origin->x;
    logical.y = origin->y;
    logical.primary = origin->x == 0 && origin->y == 0;
  }
  // Mutter takes only layouts whose top left corner is 0,0; being main is a flag of its own.
  auto& logicals = config->logicalMonitors;
  const auto left = std::min_element(logicals.begin(), logicals.end(),
                                     [](auto& a, auto& b) { return a.x < b.x; });
  const auto top = std::min_element(logicals.begin(), logicals.end(),
                                    [](auto& a, auto& b) { return a.y < b.y; });
  // With origins -1920,0 and 0,0 the shift is -1920 across and 0 down, giving 0,0 and 1920,0; the
  // second monitor stays primary, as that was settled before the shift.
  const int dx = left->x;
  const int dy = top->y;
  for (MutterLogicalMonitor& logical : logicals) {
    logical.x -= dx;
    logical.y -= dy;
  }
  return displays_.apply(*config).has_value();
}

}  // namespace pavo
