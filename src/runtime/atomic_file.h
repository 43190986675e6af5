#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace pavo {

// Replaces `path` with `text` so that a reader, a crash or a full disk never leaves half a
// file: a temporary file beside it (the rename stays on one file system), written in full,
// given `mode`, synced and closed, then renamed over the target. `beforeReplace` runs once the
// new text is safely on disk and may refuse the replacement. On failure the temporary file is
// gone, the target untouched, and the error says why.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                    mode_t mode,
                                    const std::function<bool()>& beforeReplace = nullptr);

}  // namespace pavo
