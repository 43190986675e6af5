#include "settings/linux/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace pavo {
namespace {

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::filesystem::path XdgAutostart::standardPath() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "autostart" / "pavo-host.desktop";
}

bool XdgAutostart::enabled() {
  std::error_code error;
  if (entry_.empty() || !std::filesystem::is_regular_file(entry_, error)) return false;
  std::ifstream file(entry_);
  if (!file) return false;
  bool inEntry = false;
  bool sawEntry = false;
  std::string line;
  while (std::getline(file, line)) {
    auto text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      inEntry = text == "[Desktop Entry]";
      sawEntry = sawEntry || inEntry;
      continue;
    }
    if (!inEntry) continue;
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    auto key = trimmed(text.substr(0, equals));
    auto value = trimmed(text.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return sawEntry;
}

}  // namespace pavo
