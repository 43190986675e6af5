#pragma once

#include <cstdint>
#include <functional>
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
// a client's input only through such a session. A capture announces its session when it starts,
// so that what the viewer sends before it runs (a clipboard write right after the session
// opens, the first keys) waits for it, in order, rather than being lost. Main thread only.
class RemoteSessions {
 public:
  using Use = std::function<void(const RemoteSession& session)>;

  // A capture is starting; its session follows with `ready`, or `remove` when it does not.
  std::uint64_t expect();
  // The expected session `id` runs; what waited for it goes there now, in order.
  void ready(std::uint64_t id, RemoteSession session);
  // Also an expected session that never came; what waited goes nowhere once none is expected.
  void remove(std::uint64_t id);
  // Runs `use` with the session whose monitor holds `at` (else the newest) now, or once the
  // starting capture's session runs. False when there is no session and none is expected.
  bool use(std::optional<DisplayPoint> at, Use use);
  // Whether `use` would wait.
  bool waiting() const { return sessions_.empty() && !expected_.empty(); }

  // The session whose monitor holds `point`, else the newest; none without a session.
  std::optional<RemoteSession> at(DisplayPoint point) const;
  std::optional<RemoteSession> newest() const;

 private:
  struct Waiting {
    std::optional<DisplayPoint> at;
    Use use;
  };

  std::vector<RemoteSession> sessions_;
  std::vector<std::uint64_t> expected_;
  std::vector<Waiting> waiting_;
  std::uint64_t next_ = 1;
};

}  // namespace pavo
