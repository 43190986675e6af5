#pragma once

namespace pavo {

// Whether the desktop accepts synthesised input and accessibility requests from this program.
class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  virtual bool isTrusted() = 0;
};

}  // namespace pavo
