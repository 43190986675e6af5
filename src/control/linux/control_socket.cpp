#include "control/linux/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pavo {
namespace {

std::string folderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return PavoError{"The control socket’s path is too long: " + path};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Only a folder that is ours alone keeps other users from the socket.
Result<void> privateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return PavoError{"Couldn’t make " + folder + " (" + std::strerror(errno) + ")."};
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return PavoError{folder + " is not a folder of this user."};
  }
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return PavoError{"Couldn’t make " + folder + " private (" + std::strerror(errno) + ")."};
  }
  return {};
}

// Without waiting: a listener too busy to take the connection is alive all the same.
bool answers(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool alive = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
               errno == EAGAIN;
  close(fd);
  return alive;
}

// A socket left there by a run that is gone is removed; a live one belongs to another host.
Result<void> clearStale(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  if (!S_ISSOCK(info.st_mode)) return PavoError{path + " exists and is not a socket."};
  if (answers(address)) return PavoError{"Another Pavo Host already answers at " + path + "."};
  unlink(path.c_str());
  return {};
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

}  // namespace

class ControlSocket::Peer final : public ControlPeer,
                                  public std::enable_shared_from_this<ControlSocket::Peer> {
 public:
  Peer(MainLoop& loop, int fd, const ControlHandler& handler)
      : loop_(loop), fd_(fd), handler_(handler) {}
  ~Peer() override {
    shut(false);
    ::close(fd_);
  }

  void start() {
    std::weak_ptr<Peer> weak = weak_from_this();
    watch_ = loop_.watchReadable(fd_, [weak] {
      if (auto self = weak.lock()) self->readable();
    });
    // A client that never asks is cut off, so it holds nothing open.
    limit_ = loop_.after(requestSeconds, [weak] {
      if (auto self = weak.lock()) self->shut(true);
    });
  }

  void send(const std::string& line) override {
    if (closed_) return;
    std::string data = line + "\n";
    ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(data.size())) shut(true);
  }

  void close() override { shut(false); }
  bool closed() const { return closed_; }

 private:
  void readable() {
    char chunk[4096];
    ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got <= 0) {
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) shut(true);
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    auto self = shared_from_this();  // a handler may drop its last reference
    for (auto end = buffer_.find('\n'); end != std::string::npos && !closed();
         end = buffer_.find('\n')) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      deliver(line);
    }
    if (!closed() && buffer_.size() > lineLimit) shut(true);
  }

  void deliver(const std::string& line) {
    if (line.size() > lineLimit) return shut(true);
    if (asked_) return onLine(line);
    asked_ = true;
    limit_.invalidate();
    handler_(shared_from_this(), line);
  }

  // The descriptor stays open until the peer goes, so its number is not reused while a
  // cancelled watch may still refer to it; the client sees the end at once.
  void shut(bool tell) {
    if (closed_) return;
    closed_ = true;
    watch_.invalidate();
    limit_.invalidate();
    ::shutdown(fd_, SHUT_RDWR);
    if (tell) onClosed();
  }

  MainLoop& loop_;
  int fd_;
  ControlHandler handler_;
  Timer watch_;
  Timer limit_;
  std::string buffer_;
  bool asked_ = false;
  bool closed_ = false;
};

Result<std::unique_ptr<ControlSocket>> ControlSocket::listen(MainLoop& loop,
                                                             const std::string& path,
                                                             ControlHandler handler) {
  auto address = addressOf(path);
  if (!address) return address.error();
  if (auto folder = privateFolder(folderOf(path)); !folder) return folder.error();
  if (auto cleared = clearStale(path, *address); !cleared) return cleared.error();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PavoError{std::string("Couldn’t make a socket (") + strerror(errno) + ")."};
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    PavoError error{"Couldn’t listen at " + path + " (" + std::strerror(errno) + ")."};
    ::close(fd);
    return error;
  }
  return std::unique_ptr<ControlSocket>(new ControlSocket(loop, fd, path, std::move(handler)));
}

ControlSocket::ControlSocket(MainLoop& loop, int fd, std::string path, ControlHandler handler)
    : loop_(loop), fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
  watch_ = loop_.watchReadable(fd_, [this] { accept(); });
}

ControlSocket::~ControlSocket() {
  watch_.invalidate();
  peers_.clear();
  ::close(fd_);
  unlink(path_.c_str());
}

void ControlSocket::accept() {
  std::erase_if(peers_, [](const auto& peer) { return peer->closed(); });
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    if (!sameUser(client) || peers_.size() >= peerLimit) {
      ::close(client);
      continue;
    }
    auto peer = std::make_shared<Peer>(loop_, client, handler_);
    peer->start();
    peers_.push_back(std::move(peer));
  }
}

Result<std::string> controlSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    return PavoError{"XDG_RUNTIME_DIR is not set, so there is no control socket."};
  }
  return std::string(runtime) + "/pavo-host/control";
}

Result<int> connectControl(const std::string& path) {
  auto address = addressOf(path);
  if (!address) return address.error();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PavoError{std::string("Couldn’t make a socket (") + strerror(errno) + ")."};
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    int error = errno;
    ::close(fd);
    if (error == ENOENT || error == ECONNREFUSED) {
      return PavoError{"No Pavo Host is running (nothing answers at " + path + ")."};
    }
    return PavoError{"Couldn’t reach Pavo Host at " + path + " (" + std::strerror(error) + ")."};
  }
  return fd;
}

}  // namespace pavo
