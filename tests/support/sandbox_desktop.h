#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace pavo::testing {

// A headless desktop from one of scripts/sandbox's scripts, for one test. The script is told to
// run `bash -c` a line announcing the variables named, "ready|A|B|…|", then to wait on its
// input; going away closes that input, which ends the desktop, and waits for the script.
class SandboxDesktop {
 public:
  // `script` is under scripts/sandbox/; `options` go before the command it runs.
  SandboxDesktop(const std::string& script, const std::vector<std::string>& options,
                 const std::vector<std::string>& variables);
  ~SandboxDesktop();
  SandboxDesktop(const SandboxDesktop&) = delete;
  SandboxDesktop& operator=(const SandboxDesktop&) = delete;

  // The variables' values in the order named; empty when the desktop did not start.
  const std::vector<std::string>& values() const { return values_; }
  // What the script printed, for a desktop that did not start.
  std::string output() const { return script_->output(); }

 private:
  std::unique_ptr<ChildProcess> script_;
  std::vector<std::string> values_;
};

}  // namespace pavo::testing
