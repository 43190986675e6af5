#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace pavo::testing {

// A process that the system takes for a running desktop application: a child that sleeps in a
// cgroup of its own named as the application's systemd scope ("app-pavo-<id>-<pid>.scope"), in
// the first cgroup hierarchy this process may write to. The real process list then shows it,
// as it shows a voice application the user started. Needs root; `running()` says whether it
// took. The destructor ends the child by its PID and removes the cgroup.
class RunningApplicationStandIn {
 public:
  explicit RunningApplicationStandIn(const std::string& applicationID);
  ~RunningApplicationStandIn();
  RunningApplicationStandIn(const RunningApplicationStandIn&) = delete;
  RunningApplicationStandIn& operator=(const RunningApplicationStandIn&) = delete;

  bool running() const { return !group_.empty(); }

 private:
  pid_t child_ = -1;
  std::filesystem::path group_;
};

}  // namespace pavo::testing
