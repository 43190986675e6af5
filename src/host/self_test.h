#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wire/pairing.h"

namespace pavo {

// One loopback check of the whole host; its result text arrives once through the completion
// given when it was made. Main thread only.
class SelfTest {
 public:
  virtual ~SelfTest() = default;
  virtual void start() = 0;
};

using SelfTestFactory = std::function<std::shared_ptr<SelfTest>(
    const Pairing& pair, std::function<void(const std::string& result)> completion)>;

}  // namespace pavo
