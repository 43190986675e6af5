#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavo::testing {

// The real pavo-host as a child process with its own configuration directory. Its standard
// output and error go to files in that directory, so a quiet reader never stalls the host.
// The destructor ends it by its PID: SIGTERM, then SIGKILL when it does not go.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& arguments, const std::filesystem::path& configHome);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The binary this build made.
  static std::string binary();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Everything the host wrote to standard output so far, and to standard error.
  std::string output() const;
  std::string errors() const;
  std::vector<std::string> lines() const;
  // Polls the output until it contains `text`, the host ends or `seconds` pass.
  bool waitForOutput(const std::string& text, double seconds);
  void terminate();
  // Sends `number` (SIGINT, SIGTERM) to the host, unless it has ended.
  void signal(int number);
  // The exit status (128 + signal when a signal ended it), or none when `seconds` passed.
  std::optional<int> wait(double seconds);
  // User plus system CPU seconds so far, from /proc/<pid>/stat; none once the host is reaped.
  std::optional<double> cpuSeconds() const;

 private:
  bool reap();

  std::filesystem::path log_;
  std::filesystem::path errorLog_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace pavo::testing
