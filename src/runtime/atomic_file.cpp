#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pavo {
namespace {

int writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                    mode_t mode, const std::function<bool()>& beforeReplace) {
  if (!path.has_filename()) return std::make_error_code(std::errc::invalid_argument);
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  int failure = writeAll(fd, text);
  if (failure == 0 && ::fchmod(fd, mode) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // A failed close can be the first report of a lost write.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && beforeReplace && !beforeReplace()) failure = ECANCELED;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return {failure, std::generic_category()};
  }
  return {};
}

}  // namespace pavo
