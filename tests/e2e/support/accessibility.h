#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace pavo::testing {

// A private accessibility bus: at-spi2-core's launcher on this process's session bus (the
// throwaway one), which starts the bus and, on demand, its registry; Qt is told to publish its
// widgets there. Tests reach the app's controls through it the way a screen reader would.
class AccessibilityBus {
 public:
  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool running() const { return running_; }
  const std::string& problem() const { return problem_; }

 private:
  std::unique_ptr<ChildProcess> launcher_;
  bool running_ = false;
  std::string problem_;
};

// Polls the desktop's tree until a showing, enabled push button named `name` exists, then
// does its press action. False when none came within `seconds`.
bool pressButton(const std::string& name, double seconds);

// Polls the desktop's tree until a showing, enabled check box (a switch) named `name` exists,
// then does its "Toggle" action, as a screen reader flips it. False when none came within
// `seconds` or it offers no such action.
bool toggleCheckBox(const std::string& name, double seconds);
// Whether a showing check box named `name` is checked; none when there is none.
std::optional<bool> checkBoxChecked(const std::string& name, double seconds);

// Whether a showing object named `name` (a label's text, a window's title) appears within
// `seconds`.
bool waitForName(const std::string& name, double seconds);

}  // namespace pavo::testing
