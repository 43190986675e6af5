/*
 * Moves a single spare buffer out in take and back in giveBack, judging it by capacity, not size.
 */
#include "transport/payload_pool.h"

#include <utility>

namespace pavo {

Bytes PayloadPool::take(std::size_t length) {
  Bytes buffer;
  // The exchange leaves the pool empty until the next giveBack.
  if (length >= keptFrom && spare_.capacity() >= length) buffer = std::exchange(spare_, {});
  buffer.resize(length);
  return buffer;
}

void PayloadPool::giveBack(Bytes spent) {
  if (spent.capacity() < keptFrom) return;
  // The smaller buffer leaves with `spent`.
  if (spare_.capacity() < spent.capacity()) std::swap(spare_, spent);
}

}  // namespace pavo
