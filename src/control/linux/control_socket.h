#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/control_peer.h"
#include "runtime/main_loop.h"
#include "wire/pavo_error.h"

namespace pavo {

// A Unix socket that only this user's processes may use, served on the main loop: a client
// must send its request line within `requestSeconds` and no line may exceed `lineLimit` bytes.
class ControlSocket : public ControlServer {
 public:
  static constexpr std::size_t lineLimit = 1024;
  static constexpr double requestSeconds = 2.0;
  static constexpr std::size_t peerLimit = 8;

  // Binds `path` (its folder made 0700 and checked to be ours); a socket there that nobody
  // answers on is a crashed run's and is replaced.
  static Result<std::unique_ptr<ControlSocket>> listen(MainLoop& loop, const std::string& path,
                                                       ControlHandler handler);
  ~ControlSocket() override;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  std::size_t peers() const { return peers_.size(); }

  class Peer;

 private:
  ControlSocket(MainLoop& loop, int fd, std::string path, ControlHandler handler);
  void accept();

  MainLoop& loop_;
  int fd_;
  std::string path_;
  ControlHandler handler_;
  Timer watch_;
  std::vector<std::shared_ptr<Peer>> peers_;
};

// `$XDG_RUNTIME_DIR/pavo-host/control`; fails without an absolute runtime directory.
Result<std::string> controlSocketPath();

// A connected client descriptor, or the sentence to print when no host answers.
Result<int> connectControl(const std::string& path);

}  // namespace pavo
