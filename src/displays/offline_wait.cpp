/*
 * Polls the online list from loop timers until the awaited display is gone or the sleeps run out.
 * Each look either answers and stops or books the next one, and a cancelled task ends the chain
 * silently.
 */
#include "displays/offline_wait.h"

#include <algorithm>
#include <utility>

namespace pavo {
namespace {

constexpr double lookInterval = 0.1;
constexpr int sleeps = 60;

}  // namespace

Task OfflineWait::start(DisplayID display, Completion completion) {
  task_.cancel();
  display_ = display;
  completion_ = std::move(completion);
  task_ = Task::make();
  slept_ = 0;
  // The first look waits for the loop, so the completion never runs inside this call.
  timer_ = loop_.after(0, [this] { look(); });
  return task_;
}

bool OfflineWait::offline() const {
  auto list = online_();
  // A list that cannot be read counts as offline.
  return !list || std::find(list->begin(), list->end(), display_) == list->end();
}

void OfflineWait::look() {
  if (task_.isCancelled()) return;
  // The member is emptied before the call, so the completion may start another wait.
  if (offline()) return std::exchange(completion_, nullptr)(Result<void>{});
  if (slept_ == sleeps) {
    return std::exchange(
        completion_, nullptr)(PavoError{"The temporary display is still online after release."});
  }
  ++slept_;
  timer_ = loop_.after(lookInterval, [this] { look(); });
}

}  // namespace pavo
