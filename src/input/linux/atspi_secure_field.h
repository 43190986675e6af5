#pragma once

#include <string>

#include "input/secure_field.h"

namespace pavo {

// The focused password field, found and filled through AT-SPI2 (the desktop's accessibility
// bus). Main thread only.
class AtspiSecureField final : public SecureField {
 public:
  bool fillFocused(const std::string& text) override;
};

}  // namespace pavo
