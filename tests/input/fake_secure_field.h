/*
 * Remembers the last text it was asked to fill in, or refuses and keeps the earlier value when
 * accepts is false.
 */
#pragma once

#include <optional>
#include <string>

#include "input/secure_field.h"

namespace pavo::testing {

class FakeSecureField final : public SecureField {
 public:
  bool accepts = true;
  std::optional<std::string> filled;

  bool fillFocused(const std::string& text) override {
    if (!accepts) return false;
    filled = text;
    return true;
  }
};

}  // namespace pavo::testing
