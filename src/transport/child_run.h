#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "wire/packet.h"

namespace pavo {

struct ChildLimits {
  double seconds = 1.5;               // from launch, on the monotonic clock
  std::size_t outputBytes = 4194304;  // more than this is a failure, not a truncation
  std::size_t chunkBytes = 16384;
};

// Runs the executable at `path` directly (no shell, no PATH search) with `arguments` after
// argv[0] and exactly `environment` ("NAME=value" entries); standard input and error are the
// null device. Returns its standard output only when it ended within the time limit by exiting
// with status 0. On every other way out the child is killed by its PID and reaped.
std::optional<Bytes> runChild(const std::string& path, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const ChildLimits& limits = {});

}  // namespace pavo
