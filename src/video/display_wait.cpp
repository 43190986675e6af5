#include "video/display_wait.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pavo {

namespace {

constexpr std::array<double, 4> delays{0.08, 0.16, 0.32, 0.64};

}  // namespace

void DisplayWait::start(DisplayID display, std::shared_ptr<StartTask> task, Done done) {
  display_ = display;
  task_ = std::move(task);
  done_ = std::move(done);
  look(0);
}

bool DisplayWait::listed() const {
  auto active = displays_.activeDisplays();
  return std::find(active.begin(), active.end(), display_) != active.end();
}

void DisplayWait::look(std::size_t attempt) {
  auto finish = [this](Result<DisplayRect> result) { std::exchange(done_, nullptr)(result); };
  if (task_->isCancelled()) return finish(startCancelled);
  bool waitable = display_ != 0 && displays_.isActive(display_);
  bool isListed = listed();
  if (!isListed && waitable && attempt < delays.size()) {
    timer_ = loop_.after(delays[attempt], [this, attempt] { look(attempt + 1); });
    return;
  }
  auto bounds = isListed ? displays_.bounds(display_) : std::nullopt;
  if (!bounds) return finish(PavoError{"No active display."});
  finish(*bounds);
}

}  // namespace pavo
