/*
 * Finds the user's directories from environment variables, with configuration and data falling
 * back to a folder under home, and checks only that a path starts with a slash, not that it
 * exists.
 */
#include "runtime/xdg_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pavo {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* text = std::getenv(name);
  // An empty value counts as unset too, since its first character is the terminator.
  if (text == nullptr || text[0] != '/') return std::nullopt;
  return std::filesystem::path(text);
}

std::optional<std::filesystem::path> underHome(const char* name, const char* fallback) {
  if (auto set = absoluteVariable(name)) return set;
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> homeDirectory() {
  if (auto home = absoluteVariable("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry can return zero with `found` null, so both are tested. The entry's strings lie
  // in `buffer`; the returned path copies them.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> configHome() {
  return underHome("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dataHome() {
  return underHome("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> runtimeDirectory() {
  return absoluteVariable("XDG_RUNTIME_DIR");
}

}  // namespace pavo
