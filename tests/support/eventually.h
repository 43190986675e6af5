#pragma once

#include <functional>

namespace pavo::testing {

// Asks `done` every 50 ms until it holds or `seconds` have passed; whether it held.
bool eventually(const std::function<bool()>& done, double seconds);

}  // namespace pavo::testing
