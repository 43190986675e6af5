#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo {

// The keys of a desktop entry file's [Desktop Entry] group, values as written (not unescaped);
// none when the file cannot be read or has no such group.
std::optional<std::map<std::string, std::string>> readDesktopEntry(
    const std::filesystem::path& file);

// A string value (TryExec, Path...) as written: backslash and control characters escaped; and
// back to the text it stands for.
std::string stringValue(std::string_view text);
std::string stringText(std::string_view value);

// One argument of an Exec value, quoted and escaped so that a launcher reads back exactly
// `argument`: in double quotes, with ", `, $ and \ escaped, % doubled, then the string escapes.
std::string execArgument(std::string_view argument);

// The program and arguments an Exec value runs, with field codes dropped; none when the value
// is empty or its quoting is broken.
std::optional<std::vector<std::string>> execArguments(std::string_view value);

}  // namespace pavo
