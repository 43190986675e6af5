#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "displays/display_server.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "wire/pavo_error.h"

namespace pavo {

// The online display list; none when it cannot be read.
using OnlineDisplays = std::function<std::optional<std::vector<DisplayID>>()>;

// Waits for a display to leave the online list: a look at once and then every 0.1 s, failing
// after 60 sleeps with "The temporary display is still online after release.". One wait at a
// time; a new one, or the object going, ends the one before. Main thread only.
class OfflineWait {
 public:
  using Completion = std::function<void(Result<void>)>;

  OfflineWait(MainLoop& loop, OnlineDisplays online) : loop_(loop), online_(std::move(online)) {}
  OfflineWait(const OfflineWait&) = delete;
  OfflineWait& operator=(const OfflineWait&) = delete;

  // The completion runs on the loop after this returned, never after the task is cancelled.
  Task start(DisplayID display, Completion completion);

 private:
  bool offline() const;
  void look();

  MainLoop& loop_;
  OnlineDisplays online_;
  DisplayID display_ = 0;
  Completion completion_;
  Task task_;
  int slept_ = 0;
  Timer timer_;
};

}  // namespace pavo
