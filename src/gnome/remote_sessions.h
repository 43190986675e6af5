#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_geometry.h"

namespace pavo {

// A running remote-desktop session of Mutter's with the monitor stream it was linked to; input
// for that monitor goes through it, positions relative to the stream.
struct RemoteSession {
  std::uint64_t id = 0;
  std::string remotePath;  // the RemoteDesktop session object
  std::string streamPath;  // the ScreenCast stream object
  DisplayRect bounds;      // the monitor's, in the layout's coordinates
};

// The remote-desktop sessions the captures hold, which the input backend drives: Mutter takes
// a client's input only through such a session. Main thread only.
class RemoteSessions {
 public:
  std::uint64_t add(RemoteSession session);
  void remove(std::uint64_t id);
  // The session whose monitor holds `point`, else the newest; none without a session.
  std::optional<RemoteSession> at(DisplayPoint point) const;
  std::optional<RemoteSession> newest() const;

 private:
  std::vector<RemoteSession> sessions_;
  std::uint64_t next_ = 1;
};

}  // namespace pavo
