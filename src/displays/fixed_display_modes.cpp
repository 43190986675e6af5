/*
 * Refuses each request with the same error, whatever the display or size.
 */
#include "displays/fixed_display_modes.h"

namespace pavo {

Result<void> FixedDisplayModes::apply(DisplayID, double, double) {
  return PavoError{"No compatible Mac display modes."};
}

}  // namespace pavo
