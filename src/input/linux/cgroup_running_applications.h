#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "input/running_applications.h"

namespace pavo {

// An application runs when some process sits in a systemd scope named for it: flatpak starts
// apps in "app-flatpak-<id>-<n>.scope", desktop launchers in "app-<launcher>-<id>-<n>.scope".
class CgroupRunningApplications final : public RunningApplications {
 public:
  explicit CgroupRunningApplications(std::filesystem::path proc = "/proc");

  bool isRunning(std::string_view applicationID) override;

 private:
  std::filesystem::path proc_;
};

// Whether one line of /proc/<pid>/cgroup names a scope of that application.
bool cgroupNamesApplication(std::string_view line, std::string_view applicationID);

}  // namespace pavo
