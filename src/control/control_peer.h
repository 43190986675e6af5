#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wire/pavo_error.h"

namespace pavo {

// One client of the control channel, on the main loop. Lines are sent without their newline.
class ControlPeer {
 public:
  // A later line from the client (the first one is the request).
  std::function<void(const std::string&)> onLine = [](const std::string&) {};
  // The client went away or was cut off; not called after `close()`.
  std::function<void()> onClosed = [] {};

  virtual ~ControlPeer() = default;
  // A client that does not take its answer is cut off rather than waited for.
  virtual void send(const std::string& line) = 0;
  virtual void close() = 0;
};

// Called with each client and its first line, the request.
using ControlHandler =
    std::function<void(std::shared_ptr<ControlPeer>, const std::string& request)>;

// Serves clients to its handler until it is destroyed.
class ControlServer {
 public:
  virtual ~ControlServer() = default;
};

// Opens the channel the clients reach; the handler outlives the server it is given to.
using ControlListen = std::function<Result<std::unique_ptr<ControlServer>>(ControlHandler)>;

}  // namespace pavo
