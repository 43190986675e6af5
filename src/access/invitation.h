#pragma once

#include <utility>

#include "wire/packet.h"

namespace pavo {

// A single-use key that lets one new device connect to enrol. Never stored. Times are the
// caller's uptime in seconds.
struct Invitation {
  static constexpr double lifetime = 60.0;

  Bytes key;
  double deadline = 0;

  Invitation(Bytes invitationKey, double now)
      : key(std::move(invitationKey)), deadline(now + lifetime) {}

  bool isValid(double now) const { return now < deadline; }
  // Whole seconds to the deadline rounded up, within 0...60, for the countdown beside the code.
  int secondsLeft(double now) const;
};

}  // namespace pavo
