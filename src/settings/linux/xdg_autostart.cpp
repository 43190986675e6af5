#include "settings/linux/xdg_autostart.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

#include "runtime/atomic_file.h"
#include "runtime/xdg_directories.h"
#include "settings/linux/desktop_entry.h"

namespace pavo {
namespace {

PavoError writeError(const std::string& reason) {
  return PavoError{"Couldn’t write the login item (" + reason + ")."};
}

}  // namespace

std::filesystem::path XdgAutostart::standardPath() {
  auto base = configHome();
  if (!base) return {};
  return *base / "autostart" / "pavo-host.desktop";
}

std::string XdgAutostart::entryText(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pavo Host\n"
         "Icon=pavo-host\n"
         "Exec=" +
         execArgument(program.string()) +
         "\n"
         // Without the program (the package removed) session managers skip the entry.
         "TryExec=" +
         stringValue(program.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path XdgAutostart::installedProgram(const std::filesystem::path& running) {
  constexpr std::string_view deleted = " (deleted)";
  std::string text = running.string();
  std::error_code error;
  // The suffix goes only when nothing exists under the full name, so a program really called "x
  // (deleted)" keeps its path.
  if (!text.ends_with(deleted) || std::filesystem::exists(running, error)) return running;
  text.resize(text.size() - deleted.size());
  return text;
}

bool XdgAutostart::enabled() {
  std::error_code error;
  if (entry_.empty() || !std::filesystem::is_regular_file(entry_, error)) return false;
  auto keys = readDesktopEntry(entry_);
  if (!keys) return false;
  auto is = [&](const char* key, const char* value) {
    auto found = keys->find(key);
    return found != keys->end() && found->second == value;
  };
  if (is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false")) return false;
  // An entry whose program is gone starts nothing.
  auto tryExec = keys->find("TryExec");
  if (tryExec == keys->end()) return true;
  std::string program = stringText(tryExec->second);
  return program.starts_with('/') ? ::access(program.c_str(), X_OK) == 0 : true;
}

Result<LoginItem::Status> XdgAutostart::setEnabled(bool on) {
  if (entry_.empty()) return writeError("no home folder");
  std::error_code error;
  if (!on) {
    // Removing an entry that is not there sets no error, so switching off twice succeeds.
    std::filesystem::remove(entry_, error);
    if (error) return PavoError{"Couldn’t remove the login item (" + error.message() + ")."};
    return Status::notRegistered;
  }
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return writeError(error.message());
  // The whole file is replaced, so a Hidden=true in the old entry does not survive switching on.
  if (auto written = write(entryText(installedProgram(program))); !written) {
    return written.error();
  }
  return enabled() ? Status::enabled : Status::notRegistered;
}

// A temporary file beside the entry, renamed over it, so a session starting meanwhile never
// reads half an entry.
Result<void> XdgAutostart::write(const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(entry_.parent_path(), error);
  if (error) return writeError(error.message());
  if (auto failed = writeFileAtomically(entry_, text, 0644)) return writeError(failed.message());
  return {};
}

}  // namespace pavo
