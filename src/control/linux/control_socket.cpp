#include "control/linux/control_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pavo {
namespace {

std::string folderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Only a folder that is ours alone keeps other users from the socket.
Result<void> makePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return PavoError{"Couldn’t make " + folder + " (" + std::strerror(errno) + ")."};
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return PavoError{"Couldn’t make " + folder + " private (" + std::strerror(errno) + ")."};
  }
  if (auto why = notPrivate(folder)) {
    return PavoError{folder + " is not this user’s private folder (" + *why + ")."};
  }
  return {};
}

// Who holds the lock, from the credentials of the socket it listens on.
ControlSocket::Held holder(const std::string& path) {
  auto fd = connectControl(path);
  if (!fd) return {};
  auto peer = socketPeer(fd->get());
  return {peer ? std::optional<pid_t>(peer->pid) : std::nullopt};
}

// Held, the socket's path is ours: whatever socket file is there, nobody serves it any more.
Result<void> clearStale(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  if (!S_ISSOCK(info.st_mode)) return PavoError{path + " exists and is not a socket."};
  unlink(path.c_str());
  return {};
}

Result<UniqueFd> bindAndListen(const std::string& path, const sockaddr_un& address) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return PavoError{std::string("Couldn’t make a socket (") + strerror(errno) + ")."};
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd.get(), static_cast<int>(ControlSocket::peerLimit)) != 0) {
    return PavoError{"Couldn’t listen at " + path + " (" + std::strerror(errno) + ")."};
  }
  return fd;
}

}  // namespace

class ControlSocket::Peer final : public ControlPeer,
                                  public std::enable_shared_from_this<ControlSocket::Peer> {
 public:
  Peer(MainLoop& loop, UniqueFd fd, const ControlHandler& handler)
      : loop_(loop), fd_(std::move(fd)), handler_(handler) {}
  ~Peer() override { shut(false); }

  void start() {
    std::weak_ptr<Peer> weak = weak_from_this();
    watch_ = loop_.watchReadable(fd_.get(), [weak] {
      if (auto self = weak.lock()) self->readable();
    });
    // A client that never asks is cut off, so it holds nothing open.
    limit_ = loop_.after(requestSeconds, [weak] {
      if (auto self = weak.lock()) self->shut(true);
    });
    // A request sent with the connection is taken at once, before later clients need room.
    takeWhatCame();
  }

  void send(const std::string& line) override {
    if (closed_) return;
    std::string data = line + "\n";
    ssize_t sent = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(data.size())) shut(true);
  }

  void close() override { shut(false); }
  bool closed() const { return closed_; }
  // Connected, without a request yet.
  bool idle() const { return !closed_ && !asked_; }
  bool halfSent() const { return !buffer_.empty(); }

  // Reads what the client sent so far, without waiting for the watch.
  void takeWhatCame() { readable(); }

 private:
  void readable() {
    char chunk[4096];
    ssize_t got = read(fd_.get(), chunk, sizeof chunk);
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
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (tell) onClosed();
  }

  MainLoop& loop_;
  UniqueFd fd_;
  ControlHandler handler_;
  Timer watch_;
  Timer limit_;
  std::string buffer_;
  bool asked_ = false;
  bool closed_ = false;
};

ControlSocket::Claim ControlSocket::claim(const std::string& path) {
  auto address = controlAddress(path);
  if (!address) return address.error();
  if (auto folder = makePrivateFolder(folderOf(path)); !folder) return folder.error();
  const std::string lockPath = path + ".lock";
  UniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return PavoError{"Couldn’t open " + lockPath + " (" + std::strerror(errno) + ")."};
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return holder(path);
    return PavoError{"Couldn’t lock " + lockPath + " (" + std::strerror(errno) + ")."};
  }
  if (auto cleared = clearStale(path); !cleared) return cleared.error();
  auto fd = bindAndListen(path, *address);
  if (!fd) return fd.error();
  return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(*fd), std::move(lock), path));
}

ControlSocket::ControlSocket(UniqueFd fd, UniqueFd lock, std::string path)
    : fd_(std::move(fd)), lock_(std::move(lock)), path_(std::move(path)) {}

ControlSocket::~ControlSocket() {
  watch_.invalidate();
  peers_.clear();
  fd_.reset();
  // The file goes before the lock, so the next holder never finds this run's socket.
  unlink(path_.c_str());
  lock_.reset();
}

void ControlSocket::serve(MainLoop& loop, ControlHandler handler) {
  loop_ = &loop;
  handler_ = std::move(handler);
  watch_ = loop.watchReadable(fd_.get(), [this] { accept(); });
}

void ControlSocket::accept() {
  // Those cut off since the last round go now, so no descriptor number of theirs is reused
  // while their watch is being let go of.
  std::erase_if(peers_, [](const auto& peer) { return peer->closed(); });
  for (;;) {
    UniqueFd client(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) return;
    auto peer = socketPeer(client.get());
    if (!peer || peer->uid != geteuid() || !makeRoom()) continue;
    auto added = std::make_shared<Peer>(*loop_, std::move(client), handler_);
    peers_.push_back(added);
    added->start();
  }
}

bool ControlSocket::makeRoom() {
  auto open = [this] {
    return static_cast<std::size_t>(std::count_if(
        peers_.begin(), peers_.end(), [](const auto& peer) { return !peer->closed(); }));
  };
  if (open() < peerLimit) return true;
  // What the idle ones sent by now counts: a request, or the end of a client that went.
  for (const auto& peer : peers_) {
    if (peer->idle()) peer->takeWhatCame();
  }
  if (open() < peerLimit) return true;
  // A half-sent line goes before a client that has sent nothing yet, which most likely only
  // just connected; each kind oldest first.
  auto idle = std::find_if(peers_.begin(), peers_.end(),
                           [](const auto& peer) { return peer->idle() && peer->halfSent(); });
  if (idle == peers_.end()) {
    idle =
        std::find_if(peers_.begin(), peers_.end(), [](const auto& peer) { return peer->idle(); });
  }
  if (idle == peers_.end()) return false;
  (*idle)->close();
  return true;
}

}  // namespace pavo
