#pragma once

namespace pavo {

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool enabled() = 0;
};

}  // namespace pavo
