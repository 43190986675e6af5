/*
 * Turns starting at login on and off by writing or deleting one desktop entry file. To switch on,
 * setEnabled() resolves the running program, corrects its path in installedProgram(), builds the
 * text in entryText() and has write() put it in place. It then asks enabled(), so the reported
 * status comes from the file on disk. Only the path is kept in memory, so a change made to the
 * file by another program shows at the next call.
 */
#include "settings/linux/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "settings/linux/desktop_entry.h"

namespace pavo {
namespace {

PavoError writeError(const std::string& reason) {
  return PavoError{"Couldn’t write the login item (" + reason + ")."};
}

PavoError writeError(int code) {
  return writeError(std::strerror(code));
}

}  // namespace

std::filesystem::path XdgAutostart::standardPath() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    // With an empty path enabled() returns false and setEnabled() fails for on and off alike.
    return {};
  }
  return base / "autostart" / "pavo-host.desktop";
}

std::string XdgAutostart::entryText(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pavo Host\n"
         "Icon=pavo-host\n"
         "Exec=" +
         execArgument(program.string()) +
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
  // An entry without these keys counts as enabled, and the values must match exactly.
  return !is("Hidden", "true") && !is("X-GNOME-Autostart-enabled", "false");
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
  std::string temporary = entry_.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return writeError(errno);
  std::size_t done = 0;
  // A write() that returns 0 sets no errno; clearing it first lets `failure` become EIO instead of
  // some older, unrelated error.
  errno = 0;
  while (done < text.size()) {
    auto wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  int failure = done < text.size() ? (errno != 0 ? errno : EIO) : 0;
  // mkostemp creates the file for its owner only, so the entry's normal mode is set before the
  // rename makes it visible.
  if (failure == 0 && ::fchmod(fd, 0644) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // Closes whether or not a step failed, yet keeps the first error. `failure` holds the code
  // because the unlink below may change errno.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), entry_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return writeError(failure);
  }
  return {};
}

}  // namespace pavo
