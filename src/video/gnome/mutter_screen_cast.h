#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gnome/gnome_bus.h"
#include "wire/pavo_error.h"

namespace pavo {

// One remote-desktop session of Mutter's with a linked screencast of one monitor: Mutter puts
// the monitor on a PipeWire node of its own. The bus work runs on "Pavo.dbus"; results reach
// the main loop. Stopping, or dropping the object, ends both sessions.
class MutterScreenCast {
 public:
  // Where a started session's frames come from and its input goes.
  struct Stream {
    std::uint32_t node = 0;  // the PipeWire node carrying the monitor's frames
    std::string remotePath;
    std::string streamPath;
  };
  // The stream, or why there is none.
  using Started = std::function<void(Result<Stream> stream)>;
  // Mutter closed the session (the monitor went, the compositor stopped).
  using Closed = std::function<void()>;

  // Cursor modes of RecordMonitor. Without an embedded cursor the viewer draws its own, so the
  // pictures carry none and the buffers say where the pointer is (metadata).
  enum class Cursor : std::uint32_t { hidden = 0, embedded = 1, metadata = 2 };

  // Main thread. `started` and `closed` run on the main loop, never after `stop`.
  MutterScreenCast(GnomeBus& bus, std::string connector, Cursor cursor, Started started,
                   Closed closed);
  ~MutterScreenCast();
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  void stop();

 private:
  struct Session;

  GnomeBus& bus_;
  std::shared_ptr<Session> session_;
};

}  // namespace pavo
