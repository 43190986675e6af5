#pragma once

#include <filesystem>
#include <optional>

namespace pavo {

// The XDG base directories, each from its variable when that is an absolute path (a relative
// one is ignored, as the XDG rule says), else beside the home directory: `$HOME` when absolute,
// else the password database's entry. None when neither gives an absolute path.
std::optional<std::filesystem::path> homeDirectory();
std::optional<std::filesystem::path> configHome();  // XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> dataHome();    // XDG_DATA_HOME, ~/.local/share
// XDG_RUNTIME_DIR has no fallback: without it there is no private runtime folder.
std::optional<std::filesystem::path> runtimeDirectory();

}  // namespace pavo
