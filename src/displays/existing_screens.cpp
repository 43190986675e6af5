/*
 * Keeps one choice of display and resolves it against the display server at each question, so a
 * change of main display shows at once. A refused choice leaves the previous one in force.
 */
#include "displays/existing_screens.h"

#include <string>

namespace pavo {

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
    // A screen without bounds was passed over before this point and uses up no number, so the
    // names run on without gaps: three screens with the second skipped become Display 1 and
    // Display 2.
    list.push_back({id, "Display " + std::to_string(number++),
                    static_cast<std::int64_t>(bounds->width),
                    static_cast<std::int64_t>(bounds->height), id == main});
  }
  return list;
}

// Known at once, but answered on the main loop as a real switch would.
Task ExistingScreens::select(const DisplayTarget& target, int, int, bool, bool,
                             Completion completion) {
  Result<void> result;
  if (target.isVirtual()) {
    result = PavoError{"Enable a Pavo display in Devices & Settings on the Mac first."};
  } else if (target.which == DisplayTarget::Case::screen && !displays_.isActive(target.screenID)) {
    result = PavoError{"The selected display is unavailable."};
  } else {
    // The choice takes effect here, before the completion runs, so currentDisplay() already
    // answers with it when select() returns.
    selection_ = target;
  }
  Task task = Task::make();
  task.post(loop_, [result, completion = std::move(completion)] { completion(result); });
  return task;
}

}  // namespace pavo
