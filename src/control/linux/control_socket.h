#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/control_peer.h"
#include "control/linux/control_connect.h"
#include "runtime/main_loop.h"
#include "runtime/unique_fd.h"
#include "wire/pavo_error.h"

namespace pavo {

// The user's one control socket, which only this user's processes may use, and the host's
// single-instance lock: a host claims it first and runs only while it holds it. Served on the
// main loop: a client must send its request line within `requestSeconds` of connecting and no
// line may exceed `lineLimit` bytes.
class ControlSocket : public ControlServer {
 public:
  static constexpr std::size_t lineLimit = 1024;
  static constexpr double requestSeconds = 2.0;
  // Clients at once. When full, the oldest that has not asked yet is cut off for a new one, so
  // lines left half-sent never keep a request out.
  static constexpr std::size_t peerLimit = 32;

  // Another host holds the socket: the process listening there, when it answered.
  struct Held {
    std::optional<pid_t> pid;
  };
  using Claim = std::variant<std::unique_ptr<ControlSocket>, Held, PavoError>;

  // Binds `path` (its folder made 0700 and checked to be ours) while holding the lock file
  // beside it, so that two hosts starting at once never both bind; a socket file there is then
  // a run's that is gone and is replaced. Clients wait in the backlog until `serve`.
  static Claim claim(const std::string& path);
  ~ControlSocket() override;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Hands each client to `handler` from now on.
  void serve(MainLoop& loop, ControlHandler handler);

  class Peer;

 private:
  ControlSocket(UniqueFd fd, UniqueFd lock, std::string path);
  void accept();
  // Room for one more client: when full, the oldest that has not asked yet is cut off.
  bool makeRoom();

  MainLoop* loop_ = nullptr;
  UniqueFd fd_;
  UniqueFd lock_;
  std::string path_;
  ControlHandler handler_;
  Timer watch_;
  std::vector<std::shared_ptr<Peer>> peers_;  // oldest first; the closed ones until the next round
};

}  // namespace pavo
