#pragma once

#include "wire/pavo_error.h"

namespace pavo {

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  // What the login item is after a change.
  enum class Status { enabled, notRegistered, requiresApproval, notFound };

  virtual ~LoginItem() = default;
  virtual bool enabled() = 0;
  // Registers (on) or unregisters (off) the item; a failure carries the user-facing reason.
  virtual Result<Status> setEnabled(bool on) = 0;
};

}  // namespace pavo
