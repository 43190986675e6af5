#pragma once

#include <filesystem>
#include <string>

#include "settings/login_item.h"

namespace pavo {

// The login item as an XDG autostart entry: enabled while the entry exists, its
// [Desktop Entry] group neither hides it (Hidden=true) nor switches it off
// (X-GNOME-Autostart-enabled=false), and the program its TryExec names is there to run.
class XdgAutostart final : public LoginItem {
 public:
  explicit XdgAutostart(std::filesystem::path entry) : entry_(std::move(entry)) {}
  // $XDG_CONFIG_HOME (when absolute) or ~/.config, then autostart/pavo-host.desktop.
  static std::filesystem::path standardPath();
  // The entry that starts `program` at login.
  static std::string entryText(const std::filesystem::path& program);
  // The program that /proc/self/exe names as `running`: after a package upgrade replaced the
  // running file, the link reads "PATH (deleted)" and the new program is at PATH.
  static std::filesystem::path installedProgram(const std::filesystem::path& running);

  bool enabled() override;
  // On: writes the entry atomically for the running program (/proc/self/exe); off: removes it.
  Result<Status> setEnabled(bool on) override;

 private:
  Result<void> write(const std::string& text);

  std::filesystem::path entry_;
};

}  // namespace pavo
