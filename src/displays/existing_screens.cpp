#include "displays/existing_screens.h"

#include <string>

namespace pavo {
namespace {

// Completes on the main loop unless cancelled first, as a real switch would.
class PostedSelect final : public SelectTask {
 public:
  void cancel() override { cancelled = true; }
  bool cancelled = false;
};

}  // namespace

DisplayID ExistingScreens::currentDisplay() {
  if (selection_.which == DisplayTarget::Case::screen) return selection_.screenID;
  if (selection_.which == DisplayTarget::Case::main) return displays_.mainDisplay();
  return 0;
}

std::vector<MonitorInfo> ExistingScreens::screens() {
  std::vector<MonitorInfo> list;
  DisplayID main = displays_.mainDisplay();
  int number = 1;
  for (DisplayID id : displays_.activeDisplays()) {
    auto bounds = displays_.bounds(id);
    if (!bounds) continue;
    list.push_back({id, "Display " + std::to_string(number++),
                    static_cast<std::int64_t>(bounds->width),
                    static_cast<std::int64_t>(bounds->height), id == main});
  }
  return list;
}

std::shared_ptr<SelectTask> ExistingScreens::select(const DisplayTarget& target, int, int, bool,
                                                    bool, Completion completion) {
  auto task = std::make_shared<PostedSelect>();
  Result<void> result;
  if (target.isVirtual()) {
    result = PavoError{"Enable a Pavo display in Devices & Settings on the Mac first."};
  } else if (target.which == DisplayTarget::Case::screen && !displays_.isActive(target.screenID)) {
    result = PavoError{"The selected display is unavailable."};
  } else {
    selection_ = target;
  }
  std::weak_ptr<PostedSelect> weak = task;
  loop_.post([weak, result, completion = std::move(completion)] {
    auto running = weak.lock();
    if (running && !running->cancelled) completion(result);
  });
  return task;
}

}  // namespace pavo
