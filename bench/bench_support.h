#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// What the benchmark harnesses share: their --quick switch, percentiles of samples and the CPU
// time of the process's threads.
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

struct ThreadTimes {
  pid_t tid;
  std::string name;
  double cpu;  // seconds of user and system time
};

// The process's threads with their names and CPU time, from /proc.
inline std::vector<ThreadTimes> threadTimes() {
  std::vector<ThreadTimes> threads;
  const double tick = double(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    threads.push_back({pid_t(std::stoi(entry.path().filename())), name, (user + system) / tick});
  }
  return threads;
}

// CPU seconds of every thread but the main one (which only paints or drives the test here).
inline double pipelineCpu() {
  double total = 0;
  for (const auto& thread : threadTimes()) {
    if (thread.tid != getpid()) total += thread.cpu;
  }
  return total;
}

// The first line of /proc/loadavg.
inline std::string loadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string line;
  std::getline(load, line);
  return line;
}

}  // namespace pavo::bench
