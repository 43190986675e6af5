#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/unique_fd.h"

namespace pavo {

// The two sockets of one relay: `outside` from the tailnet and `local` towards the
// per-connection loopback TLS listener. Destroying the pair closes both; shutting it down
// only ends the traffic, so a copy thread never sees its descriptor number reused.
class PipePair {
 public:
  static constexpr std::size_t relayBufferBytes = 65536;
  static constexpr int socketTimeoutSeconds = 18;

  // Sets both descriptors' socket options, `local` first.
  PipePair(UniqueFd outside, UniqueFd local);
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;

  int outside() const { return outside_.get(); }
  int local() const { return local_.get(); }
  void shutdownBoth();

  // Connects `local` to 127.0.0.1:`port`, then copies both ways on two "Pavo.relay" threads
  // until either direction ends. `finished` runs on the last of those threads once both have.
  static void relay(std::shared_ptr<PipePair> pair, std::uint16_t port,
                    std::function<void()> finished);

 private:
  void copy(int from, int to);

  UniqueFd outside_;
  UniqueFd local_;
};

}  // namespace pavo
