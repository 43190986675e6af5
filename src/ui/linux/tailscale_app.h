#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace pavo::ui {

// Where desktop entries live: $XDG_DATA_HOME (or ~/.local/share), then each folder of
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each with "applications" appended.
std::vector<std::filesystem::path> applicationFolders();

// The first tailscale*.desktop in `folders` that is not hidden.
std::optional<std::filesystem::path> findTailscaleEntry(
    const std::vector<std::filesystem::path>& folders);

// "Open Tailscale": starts the Tailscale client's desktop entry when one is installed
// (gtk-launch, else gio launch, else its Exec, never through a shell), else opens the download
// page in the browser.
void openTailscale();

}  // namespace pavo::ui
