#include "control/linux/control_connect.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/xdg_directories.h"

namespace pavo {
namespace {

std::string folderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Result<std::string> controlSocketPath() {
  auto runtime = runtimeDirectory();
  if (!runtime) return PavoError{"XDG_RUNTIME_DIR is not set, so there is no control socket."};
  return (*runtime / "pavo-host" / "control").string();
}

Result<sockaddr_un> controlAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return PavoError{"The control socket’s path is too long: " + path};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::optional<std::string> notPrivate(const std::string& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (S_ISLNK(info.st_mode)) return "it is a link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != geteuid()) return "it belongs to uid " + std::to_string(info.st_uid);
  if ((info.st_mode & 077) != 0) return "others may use it: mode " + octal(info.st_mode);
  return std::nullopt;
}

std::optional<SocketPeer> socketPeer(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return SocketPeer{peer.pid, peer.uid};
}

Result<UniqueFd> connectControl(const std::string& path) {
  auto address = controlAddress(path);
  if (!address) return address.error();
  const std::string folder = folderOf(path);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    return PavoError{"No Pavo Host is running (nothing answers at " + path + ")."};
  }
  if (auto why = notPrivate(folder)) {
    return PavoError{"Refused " + path + ": " + folder + " is not this user’s private folder (" +
                     *why + ")."};
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return PavoError{std::string("Couldn’t make a socket (") + strerror(errno) + ")."};
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
      return PavoError{"No Pavo Host is running (nothing answers at " + path + ")."};
    }
    return PavoError{"Couldn’t reach Pavo Host at " + path + " (" + std::strerror(error) + ")."};
  }
  // Whoever listens must be this user: another one could answer with a pairing code of its own.
  auto peer = socketPeer(fd.get());
  if (!peer || peer->uid != geteuid()) {
    return PavoError{"Refused " + path + ": another user (" +
                     (peer ? "uid " + std::to_string(peer->uid) : std::string("unknown")) +
                     ") listens there, not this user’s Pavo Host."};
  }
  return fd;
}

}  // namespace pavo
