#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "runtime/unique_fd.h"
#include "wire/pavo_error.h"

namespace pavo {

// `$XDG_RUNTIME_DIR/pavo-host/control`; fails without an absolute runtime directory.
Result<std::string> controlSocketPath();

Result<sockaddr_un> controlAddress(const std::string& path);

// Why the folder at `folder` is not this user's alone (a link, not a folder, another owner's,
// open to others), looked at without following a link; none when it is.
std::optional<std::string> notPrivate(const std::string& folder);

// The process at the other end of a Unix socket, and its effective user.
struct SocketPeer {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<SocketPeer> socketPeer(int fd);

// A descriptor connected to this user's host at `path`, or the sentence to print: nothing is
// sent to a socket whose folder is not the user's alone or whose listener is another user.
Result<UniqueFd> connectControl(const std::string& path);

}  // namespace pavo
