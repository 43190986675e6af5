#pragma once

#include <string_view>

namespace pavo {

// Which applications the user is running, by application id ("com.openai.codex").
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  virtual bool isRunning(std::string_view applicationID) = 0;
};

}  // namespace pavo
