#pragma once

#include <cstddef>

#include "wire/packet.h"

namespace pavo {

// Hands a spent large payload buffer back to the reader for the next one, so that a stream of
// video packets is not charged for zero-filling (and faulting in) a fresh buffer each time; a
// vector resized within its old size keeps its bytes. It keeps one buffer at most, so a link
// holds at most one payload more than it is reading. One thread: the link's reader's.
class PayloadPool {
 public:
  // Smaller payloads are cheap to make and never kept.
  static constexpr std::size_t keptFrom = 65536;

  // A buffer of `length` bytes whose contents the caller overwrites.
  Bytes take(std::size_t length);
  void giveBack(Bytes spent);

 private:
  Bytes spare_;
};

}  // namespace pavo
