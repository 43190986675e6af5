/*
 * Forks a sleeping child, then tries the cgroup hierarchies in turn until the child's own /proc
 * entry confirms that it moved. The destructor kills and reaps the child before it removes the
 * directory.
 */
#include "support/running_application_stand_in.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

// cgroup v2 (unified or beside v1), then systemd's own v1 hierarchy.
const fs::path hierarchies[] = {"/sys/fs/cgroup/unified", "/sys/fs/cgroup",
                                "/sys/fs/cgroup/systemd"};

}  // namespace

RunningApplicationStandIn::RunningApplicationStandIn(const std::string& applicationID) {
  child_ = fork();
  if (child_ == 0) {
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the atexit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  if (child_ < 0) return;
  const std::string scope = "app-pavo-" + applicationID + "-" + std::to_string(child_) + ".scope";
  for (const fs::path& hierarchy : hierarchies) {
    std::error_code error;
    fs::path group = hierarchy / scope;
    if (!fs::exists(hierarchy / "cgroup.procs", error) || !fs::create_directory(group, error)) {
      continue;
    }
    std::ofstream(group / "cgroup.procs") << child_ << '\n';
    // The write's result is not looked at, so the kernel's own list decides: without the scope in
    // it, group_ stays empty, the new directory is removed and the next hierarchy gets its turn.
    std::ifstream check("/proc/" + std::to_string(child_) + "/cgroup");
    for (std::string line; std::getline(check, line);) {
      if (line.find(scope) != std::string::npos) group_ = group;
    }
    if (!group_.empty()) return;
    fs::remove(group, error);
  }
}

RunningApplicationStandIn::~RunningApplicationStandIn() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  // Empty once its one process has been reaped.
  std::error_code error;
  if (!group_.empty()) fs::remove(group_, error);
}

}  // namespace pavo::testing
