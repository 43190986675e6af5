/*
 * Looks for an application among the running processes by walking the numeric directories of the
 * proc tree and reading each one's cgroup file line by line. isRunning stops at the first line
 * that cgroupNamesApplication accepts; that function splits the line's path at slashes and leaves
 * the text match to scopeNamesApplication. Nothing is remembered between calls, so each call scans
 * again.
 */
#include "input/linux/cgroup_running_applications.h"

#include <fstream>
#include <string>
#include <system_error>

namespace pavo {
namespace {

constexpr std::string_view scopePrefix = "app-";
constexpr std::string_view scopeSuffix = ".scope";

bool isProcessDirectory(const std::filesystem::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// "app-<anything>-<id>-<anything>.scope", compared as plain text.
bool scopeNamesApplication(std::string_view unit, std::string_view applicationID) {
  if (unit.size() < scopePrefix.size() + scopeSuffix.size() ||
      unit.substr(0, scopePrefix.size()) != scopePrefix ||
      unit.substr(unit.size() - scopeSuffix.size()) != scopeSuffix) {
    return false;
  }
  std::string needle;
  needle.reserve(applicationID.size() + 2);
  needle.append("-").append(applicationID).append("-");
  std::size_t last = unit.size() - scopeSuffix.size();
  // The search starts after "app-", so something must stand between the prefix and the id. For
  // "org.a", "app-flatpak-org.a-12.scope" matches at 11, while "app-org.a-12.scope" does not
  // match.
  for (std::size_t at = unit.find(needle, scopePrefix.size()); at != std::string_view::npos;
       at = unit.find(needle, at + 1)) {
    if (at + needle.size() <= last) return true;
  }
  return false;
}

}  // namespace

bool cgroupNamesApplication(std::string_view line, std::string_view applicationID) {
  // An empty id would make the needle "--", which could match an unrelated unit.
  if (applicationID.empty()) return false;
  // "hierarchy:controllers:path"; the path's components are the units it sits in.
  std::size_t pathStart = line.find(':', line.find(':') + 1);
  if (pathStart == std::string_view::npos) return false;
  std::string_view path = line.substr(pathStart + 1);
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view unit = path.substr(0, slash);
    if (scopeNamesApplication(unit, applicationID)) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

CgroupRunningApplications::CgroupRunningApplications(std::filesystem::path proc)
    : proc_(std::move(proc)) {}

bool CgroupRunningApplications::isRunning(std::string_view applicationID) {
  std::error_code error;
  std::filesystem::directory_iterator processes(proc_, error);
  // An unreadable directory counts as not running.
  if (error) return false;
  // increment reports failure through error instead of throwing, which ends the walk.
  for (; !error && processes != std::filesystem::directory_iterator(); processes.increment(error)) {
    const std::filesystem::directory_entry& entry = *processes;
    if (!isProcessDirectory(entry)) continue;
    // A process may end while it is read; its file then reads as nothing.
    std::ifstream cgroup(entry.path() / "cgroup");
    for (std::string line; std::getline(cgroup, line);) {
      if (cgroupNamesApplication(line, applicationID)) return true;
    }
  }
  return false;
}

}  // namespace pavo
