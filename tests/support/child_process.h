#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pavo::testing {

// An outside program the test starts as a witness (openssl s_client, s_server...). Its
// standard output and error are read together. The destructor ends it by its PID.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(const std::string& bytes);
  void closeInput();
  // Reads output until it contains `text` or `seconds` pass; returns whether it was seen.
  bool waitForOutput(const std::string& text, double seconds);
  // Reads output until `done(output)` holds or `seconds` pass; returns whether it held.
  bool waitUntil(const std::function<bool(const std::string&)>& done, double seconds);
  // Waits for the program to end; its exit status, or none on time-out.
  std::optional<int> wait(double seconds);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  void readAvailable(int timeoutMS);

  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace pavo::testing
