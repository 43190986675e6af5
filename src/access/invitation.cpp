/*
 * Works out an invitation's countdown: 12.3 seconds before the deadline it gives 13.
 */
#include "access/invitation.h"

#include <algorithm>
#include <cmath>

namespace pavo {

int Invitation::secondsLeft(double now) const {
  double left = std::clamp(std::ceil(deadline - now), 0.0, lifetime);
  return static_cast<int>(left);
}

}  // namespace pavo
