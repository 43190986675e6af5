/*
 * Looks for a display through the main loop until it is listed, is no longer worth waiting for, or
 * the delays run out. The first look is posted, and each look either arms the timer for the next
 * one or gives the answer.
 */
#include "video/display_wait.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pavo {

namespace {

// Five looks at most, the last about 1.2 s after the first.
constexpr std::array<double, 4> delays{0.08, 0.16, 0.32, 0.64};

}  // namespace

void DisplayWait::start(DisplayID display, Task task, Done done) {
  cancel();
  display_ = display;
  task_ = std::move(task);
  done_ = std::move(done);
  // Even a display listed already is answered later, so the caller may keep the task first.
  firstLook_ = std::make_shared<char>();
  loop_.post([this, current = std::weak_ptr<char>(firstLook_)] {
    if (current.lock()) look(0);
  });
}

void DisplayWait::cancel() {
  timer_.invalidate();
  firstLook_.reset();
}

bool DisplayWait::listed() const {
  auto active = displays_.activeDisplays();
  return std::find(active.begin(), active.end(), display_) != active.end();
}

void DisplayWait::look(std::size_t attempt) {
  if (task_.isCancelled()) return;
  bool waitable = display_ != 0 && displays_.isActive(display_);
  bool isListed = listed();
  if (!isListed && waitable && attempt < delays.size()) {
    timer_ = loop_.after(delays[attempt], [this, attempt] { look(attempt + 1); });
    return;
  }
  auto bounds = isListed ? displays_.bounds(display_) : std::nullopt;
  // Moved out first, so a callback that starts another wait does not replace the function being
  // run.
  auto done = std::exchange(done_, nullptr);
  if (!bounds) return done(PavoError{"No active display."});
  done(*bounds);
}

}  // namespace pavo
