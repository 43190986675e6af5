#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace pavo::testing {

// Set by scripts/sandbox/run.sh, whose sandbox (with scripts/with-keyring.sh) provides every
// X server, keyring, tunnel device and witness program the tests ask for.
inline bool inSandbox() {
  return std::getenv("PAVO_SANDBOX") != nullptr;
}

}  // namespace pavo::testing

// Skips a test whose needs this machine does not meet. Inside the sandbox they are all met, so
// the same gap means the sandbox broke, and the test fails rather than passing unseen.
#define PAVO_SKIP_OR_FAIL(reason)                                    \
  do {                                                               \
    if (::pavo::testing::inSandbox()) {                              \
      GTEST_FAIL() << "the sandbox should provide this: " << reason; \
    } else {                                                         \
      GTEST_SKIP() << reason;                                        \
    }                                                                \
  } while (false)
