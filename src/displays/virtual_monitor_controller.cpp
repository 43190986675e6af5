/*
 * Switches a session between existing screens and one virtual display, which is resized, adopted
 * if a fitting one is already there, or created. A virtual selection is set up at once, then
 * polled from a loop timer until the display is active at the wanted size or the wait runs out,
 * and only then checked, made main if asked and recorded in selection_. The display in use is
 * temporary_ when this object created it and retainedID_ when it was adopted. Main must be handed
 * back before either is replaced or cleared, since the hand-back compares the main display with
 * them.
 */
#include "displays/virtual_monitor_controller.h"

#include <algorithm>
#include <string>
#include <utility>

#include "wire/utf8.h"

namespace pavo {
namespace {

constexpr char enableFirst[] = "Enable a Pavo display in Devices & Settings on the Mac first.";
// A viewport outside what `logicalSize` accepts, with the Pavo display allowed.
constexpr char sizeOutOfRange[] =
    "This screen size is out of range for a Pavo display. Use an existing screen.";
constexpr char unavailable[] = "The selected display is unavailable.";
constexpr std::size_t nameLength = 64;
constexpr double readyInterval = 0.08;
// 25 sleeps of 0.08 s give a display about 2 s to appear.
constexpr int readySleeps = 25;

}  // namespace

VirtualMonitorController::VirtualMonitorController(MainLoop& loop, DisplayServer& displays,
                                                   DisplayLayout& layout,
                                                   VirtualMonitors& component)
    : loop_(loop),
      displays_(displays),
      layout_(layout),
      component_(component),
      offline_(loop, [this] { return layout_.onlineDisplays(); }) {}

// The display goes with the object; main is given back first, as `reset` would.
VirtualMonitorController::~VirtualMonitorController() {
  restoreMain();
}

DisplayID VirtualMonitorController::currentDisplay() {
  switch (selection_.which) {
    case DisplayTarget::Case::screen:
      return selection_.screenID;
    case DisplayTarget::Case::main:
      return displays_.mainDisplay();
    case DisplayTarget::Case::extended:
    case DisplayTarget::Case::primary:
      return virtualID().value_or(0);
  }
  return 0;
}

std::optional<DisplayID> VirtualMonitorController::virtualID() {
  if (temporary_) return temporary_->displayID();
  return retainedID_;
}

std::vector<MonitorInfo> VirtualMonitorController::screens() {
  std::vector<MonitorInfo> list;
  const DisplayID main = displays_.mainDisplay();
  for (DisplayID id : displays_.activeDisplays()) {
    auto bounds = displays_.bounds(id);
    if (!bounds) continue;
    list.push_back({id, firstCharacters(displays_.name(id), nameLength),
                    static_cast<std::int64_t>(bounds->width),
                    static_cast<std::int64_t>(bounds->height), id == main});
  }
  return list;
}

bool VirtualMonitorController::matches(int width, int height) {
  auto id = virtualID();
  auto size = logicalSize(width, height);
  // Compares with the size last asked for, not the live bounds.
  return id && displays_.isActive(*id) && size && *size == desiredSize_;
}

Task VirtualMonitorController::select(const DisplayTarget& target, int width, int height,
                                      bool allowVirtual, bool allowPrimary, Completion completion) {
  // A new select supersedes one still waiting for its display.
  pending_.reset();
  readyTimer_.invalidate();
  Task task = Task::make();
  if (!target.isVirtual()) {
    // The selection changes now; only the answer waits for the loop.
    task.post(loop_, [result = selectExisting(target), completion = std::move(completion)] {
      completion(result);
    });
    return task;
  }
  auto display = prepareVirtual(target, width, height, allowVirtual, allowPrimary);
  if (!display) {
    task.post(loop_,
              [error = display.error(), completion = std::move(completion)] { completion(error); });
    return task;
  }
  // The set-up is done, but the selection stays as it was until finishVirtual succeeds.
  pending_ = Pending{target, desiredSize_, *display, task, std::move(completion)};
  readyTimer_ = loop_.after(0, [this] { lookReady(); });
  return task;
}

Result<void> VirtualMonitorController::selectExisting(const DisplayTarget& target) {
  if (target.which == DisplayTarget::Case::screen) {
    // The virtual display can be listed among the active screens, yet choosing it as an existing
    // one would release it just below.
    if (target.screenID == virtualID()) return PavoError{unavailable};
    auto list = screens();
    if (std::none_of(list.begin(), list.end(),
                     [&](const MonitorInfo& screen) { return screen.id == target.screenID; })) {
      return PavoError{unavailable};
    }
  }
  // Released only after the checks, so a refused screen leaves the virtual display in place.
  releaseVirtual();
  selection_ = target;
  return {};
}

Result<DisplayID> VirtualMonitorController::prepareVirtual(const DisplayTarget& target, int width,
                                                           int height, bool allowVirtual,
                                                           bool allowPrimary) {
  if (!allowVirtual || !component_.available() ||
      (target.which == DisplayTarget::Case::primary && !allowPrimary)) {
    return PavoError{enableFirst};
  }
  auto size = logicalSize(width, height);
  if (!size) return PavoError{sizeOutOfRange};
  const int pointsWide = static_cast<int>(size->width);
  const int pointsHigh = static_cast<int>(size->height);
  if (temporary_) {
    // An unchanged size skips the resize; a refused one leaves desiredSize_ describing the display
    // as it still is.
    if (*size != desiredSize_ && !temporary_->resize(pointsWide, pointsHigh)) {
      return PavoError{"Couldn’t resize the Pavo display."};
    }
  } else if (auto leftover = findLeftover(*size)) {
    // Taking up a different display gives main back first, while virtualID() still names the old
    // one.
    if (retainedID_ != leftover) restoreMain();
    retainedID_ = leftover;
  } else {
    auto made = component_.create(pointsWide, pointsHigh);
    if (!made)
      return PavoError{"This Mac could not create a Pavo display. Use an existing screen."};
    // Creation comes first, so a failure leaves the main display and any adopted one untouched.
    // Main goes back before temporary_ is set, because virtualID() would then name the new display
    // and restoreMain would see no match.
    restoreMain();
    retainedID_.reset();
    temporary_ = std::move(made);
  }
  desiredSize_ = *size;
  auto id = virtualID();
  if (!id || *id == 0) return PavoError{"No Pavo display was created."};
  return *id;
}

std::optional<DisplayID> VirtualMonitorController::findLeftover(const LogicalSize& size) {
  for (const auto& screen : screens()) {
    if (screen.name != pavoDisplayName) continue;
    auto identity = layout_.identity(screen.id);
    // The name alone is not enough: the identity numbers must match too, and a mirrored or
    // differently sized display is passed over in favour of a new one.
    if (identity && isPavoIdentity(*identity) && !layout_.isMirrored(screen.id) &&
        hasSize(screen.id, size)) {
      return screen.id;
    }
  }
  return std::nullopt;
}

void VirtualMonitorController::lookReady() {
  Pending& pending = *pending_;
  if (pending.task.isCancelled()) return pending_.reset();
  // After the last sleep the select still goes to finishVirtual, which gives the final answer.
  if (!ready(pending.display, pending.size) && pending.slept < readySleeps) {
    ++pending.slept;
    readyTimer_ = loop_.after(readyInterval, [this] { lookReady(); });
    return;
  }
  // Moved out and cleared before the completion runs, so that it can call select again without its
  // new wait being wiped.
  Pending done = std::move(pending);
  pending_.reset();
  done.completion(finishVirtual(done));
}

bool VirtualMonitorController::ready(DisplayID display, const LogicalSize& size) {
  auto list = screens();
  return hasSize(display, size) &&
         std::any_of(list.begin(), list.end(),
                     [display](const MonitorInfo& screen) { return screen.id == display; });
}

// Whether or not the wait saw it ready, the display must be there, alone and of the size.
Result<void> VirtualMonitorController::finishVirtual(const Pending& pending) {
  if (!hasSize(pending.display, pending.size) || layout_.isMirrored(pending.display)) {
    return PavoError{"The Mac could not extend its desktop. Check System Settings → Displays."};
  }
  if (pending.target.which == DisplayTarget::Case::primary) {
    const DisplayID main = displays_.mainDisplay();
    if (pending.display != main) {
      if (!makeMain(pending.display)) return PavoError{"Couldn’t set Pavo as the main display."};
      // Recorded only when main really moved; selecting primary again keeps the display that was
      // main before Pavo.
      previousMain_ = main;
    }
  } else {
    // Going from primary to extended gives main back but keeps the virtual display.
    restoreMain();
  }
  selection_ = pending.target;
  return {};
}

void VirtualMonitorController::releaseVirtual() {
  restoreMain();
  temporary_.reset();
  retainedID_.reset();
  desiredSize_ = {};
}

void VirtualMonitorController::reset() {
  releaseVirtual();
  selection_ = DisplayTarget::main();
}

Task VirtualMonitorController::waitUntilOffline(DisplayID display, Completion completion) {
  return offline_.start(display, std::move(completion));
}

void VirtualMonitorController::restoreMain() {
  // If main has since moved to another display, that choice stands and the old one is just
  // forgotten.
  if (previousMain_ && displays_.mainDisplay() == virtualID()) makeMain(*previousMain_);
  previousMain_.reset();
}

// Main is the display at 0,0, so every display moves by the new main one's origin.
bool VirtualMonitorController::makeMain(DisplayID display) {
  auto target = displays_.bounds(display);
  if (!target) return false;
  std::vector<DisplayOrigin> origins;
  for (const auto& screen : screens()) {
    auto bounds = displays_.bounds(screen.id);
    if (!bounds) continue;
    // With the old main at 0,0 and the new one at 1920,0, the new one lands on 0,0 and the old one
    // on -1920,0.
    origins.push_back({screen.id, static_cast<int>(bounds->x - target->x),
                       static_cast<int>(bounds->y - target->y)});
  }
  return layout_.moveOrigins(origins);
}

bool VirtualMonitorController::hasSize(DisplayID display, const LogicalSize& size) {
  auto bounds = displays_.bounds(display);
  return bounds && bounds->width == size.width && bounds->height == size.height;
}

}  // namespace pavo
