#pragma once

#include "input/accessibility_trust.h"

namespace pavo {

// Trusted means the X display (DISPLAY) answers and offers the XTest extension.
class XTestTrust final : public AccessibilityTrust {
 public:
  bool isTrusted() override;
};

}  // namespace pavo
