/*
 * Finds this machine's display name, preferring the first PRETTY_HOSTNAME line in machine-info and
 * falling back to gethostname when that is missing or empty.
 */
#include "app/host_name.h"

#include <unistd.h>

#include <fstream>

namespace pavo {
namespace {

// machine-info is a shell-style assignment list; the value may be quoted.
std::string prettyHostName() {
  std::ifstream info("/etc/machine-info");
  std::string line;
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  while (std::getline(info, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string localHostName() {
  if (auto pretty = prettyHostName(); !pretty.empty()) return pretty;
  // The zeroed spare byte keeps the name terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace pavo
