#include "control/linux/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace pavo {
namespace {

template <class T>
bool parsedWhole(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool JournalStream::standardErrorIsJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  std::string_view text(named);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0, inode = 0;
  if (!parsedWhole(text.substr(0, colon), device) || !parsedWhole(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat info {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

std::string JournalStream::format(JournalPriority priority, const std::string& line,
                                  bool prefixed) {
  std::string text;
  if (prefixed) text = "<" + std::to_string(static_cast<int>(priority)) + ">";
  return text + line + "\n";
}

void JournalStream::write(JournalPriority priority, const std::string& line) const {
  const std::string text = format(priority, line, prefixed_);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace pavo
