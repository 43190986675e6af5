#pragma once

#include <optional>

namespace pavo {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// The virtual display's size for a requested viewport, or none when the request is out of range.
std::optional<LogicalSize> logicalSize(int width, int height);

}  // namespace pavo
