#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace pavo {

// Who gets one of a few scarce slots (the host's pending links) when one peer address might
// try to hold them all. No address holds more than `share` slots: a peer at its share trades
// its own oldest slot for the new connection. When the slots are full, a peer holding fewer
// takes the oldest slot of the address holding the most, if that one holds at least two more;
// a peer holding none otherwise takes the oldest slot whose holder has not finished its
// handshake. Anything else is refused.
struct FairShare {
  struct Holder {
    std::string peer;
    bool settled = false;  // past its TLS handshake
  };
  struct Decision {
    bool admitted = false;
    std::optional<std::size_t> displaced;  // the holder (by index) to close first
  };

  // `holders` oldest first.
  static Decision decide(std::span<const Holder> holders, const std::string& peer,
                         std::size_t limit, std::size_t share);
};

}  // namespace pavo
