/*
 * Tests the condition before the clock, so one that already holds succeeds even with zero seconds,
 * and it is asked again after the last sleep.
 */
#include "support/eventually.h"

#include <chrono>
#include <thread>

namespace pavo::testing {

bool eventually(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace pavo::testing
