#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

// What the benchmark harnesses share: their --quick switch and percentiles of samples.
namespace pavo::bench {

inline bool quickRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) return true;
  }
  return false;
}

// The nearest-rank percentile (p in 0...1) of the samples; 0 without samples.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace pavo::bench
