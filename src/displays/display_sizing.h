#pragma once

#include "displays/display_geometry.h"
#include "wire/pavo_error.h"

namespace pavo {

// Match Display: switches a display to the mode that best fits the viewer's viewport and puts
// the saved mode back afterwards. Main thread only.
class DisplaySizing {
 public:
  virtual ~DisplaySizing() = default;

  virtual Result<void> apply(DisplayID display, double width, double height) = 0;
  // False only when the earlier mode could not be put back.
  virtual bool restore() = 0;
};

}  // namespace pavo
