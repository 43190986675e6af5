#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "displays/display_server.h"
#include "runtime/task.h"
#include "wire/control.h"
#include "wire/pavo_error.h"

namespace pavo {

// Which screen a session shows: an existing one, the main one, or the virtual display (as an
// extra screen or as the main one). Main thread only.
class MonitorController {
 public:
  using Completion = std::function<void(Result<void>)>;

  virtual ~MonitorController() = default;

  // The display to capture and to send input to; 0 when the selection has none.
  virtual DisplayID currentDisplay() = 0;
  virtual std::optional<DisplayID> virtualID() = 0;
  virtual std::vector<MonitorInfo> screens() = 0;
  virtual DisplayTarget selection() = 0;
  // A virtual display exists, is active and already has the size this viewport asks for.
  virtual bool matches(int width, int height) = 0;
  // Whether this machine can have a virtual display at all.
  virtual bool virtualAvailable() = 0;
  // The completion runs once on the main thread, after `select` returned, unless the task is
  // cancelled first.
  virtual Task select(const DisplayTarget& target, int width, int height, bool allowVirtual,
                      bool allowPrimary, Completion completion) = 0;
  // Gives the main display back, removes the virtual display and selects `main`.
  virtual void reset() = 0;
  // Completes once `display` has left the online display list; fails after 6 s.
  virtual Task waitUntilOffline(DisplayID display, Completion completion) = 0;
};

}  // namespace pavo
