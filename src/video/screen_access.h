#pragma once

namespace pavo {

// Whether this program may capture the screen.
class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  virtual bool hasScreen() = 0;
};

}  // namespace pavo
