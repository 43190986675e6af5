#pragma once

#include <string>

namespace pavo {

// The focused password field of the desktop, reached through the accessibility interface.
class SecureField {
 public:
  virtual ~SecureField() = default;

  // Replaces the whole text of the focused password field; true only when it was set. Anything
  // else (no focus, an ordinary field, a refused call) changes nothing and gives false.
  virtual bool fillFocused(const std::string& text) = 0;
};

}  // namespace pavo
