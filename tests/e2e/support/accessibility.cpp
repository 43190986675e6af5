/*
 * Finds controls by accessible name in the AT-SPI desktop tree and works them through the actions
 * they offer. Lookups go through waitFor, which repeats a depth-first find until something matches
 * or time runs out. A match comes back with its own reference, and the public functions drop it
 * before they return. AccessibilityBus changes the environment of the whole process, so it has to
 * be built before the app that should inherit those settings is started.
 */
#include "e2e/support/accessibility.h"

#include <atspi/atspi.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace pavo::testing {
namespace {

// The desktop is depth 0. An object at depth 40 is still tested, but its children are not visited,
// which bounds the recursion however deep the tree goes.
constexpr int searchDepth = 40;
constexpr int callTimeoutMS = 2000;

using Match = std::function<bool(AtspiAccessible*)>;

// No state set, as when the call fails, counts as the state being absent.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  bool has = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return has;
}

// The whole name must match, case included: "Save" does not find "Save as". An object without a
// name never matches, and g_free accepts the null.
bool named(AtspiAccessible* object, const std::string& name) {
  gchar* text = atspi_accessible_get_name(object, nullptr);
  bool same = text && name == text;
  g_free(text);
  return same && hasState(object, ATSPI_STATE_SHOWING);
}

// The first object below `object` that matches, with a reference the caller drops.
AtspiAccessible* find(AtspiAccessible* object, const Match& match, int depth) {
  // The extra reference is what lets the result outlive the g_object_unref that the calling level
  // does on the same object.
  if (match(object)) return static_cast<AtspiAccessible*>(g_object_ref(object));
  if (depth >= searchDepth) return nullptr;
  // A failed call gives a count below zero, so the loop is skipped and the object is treated as a
  // leaf.
  gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    // A child can vanish between the count and this fetch; its siblings are still searched.
    if (!child) continue;
    AtspiAccessible* found = find(child, match, depth + 1);
    // Dropped before `found` is looked at, so a match and a miss release the child alike.
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// Polls the whole desktop, read afresh each time, since the app's tree changes under us.
AtspiAccessible* waitFor(const Match& match, double seconds) {
  atspi_init();
  atspi_set_timeout(callTimeoutMS, callTimeoutMS);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    // Handles the events already queued on the default context; FALSE makes it return instead of
    // blocking once there are none.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    if (desktop) {
      // The library caches names, states and children; without this a later round could search the
      // tree as it was in an earlier one.
      atspi_accessible_clear_cache(desktop);
      found = find(desktop, match, 0);
      g_object_unref(desktop);
    }
    // The clock is read after the search, so even 0 seconds gives one full look, and a search that
    // has begun is finished past the deadline.
    if (found || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Qt calls a button's first action "Press"; fall back to the first action there is.
gint pressAction(AtspiAction* action) {
  gint count = atspi_action_get_n_actions(action, nullptr);
  for (gint i = 0; i < count; ++i) {
    gchar* name = atspi_action_get_action_name(action, i, nullptr);
    bool press =
        name && (g_ascii_strcasecmp(name, "press") == 0 || g_ascii_strcasecmp(name, "click") == 0);
    g_free(name);
    if (press) return i;
  }
  return 0;
}

AtspiAccessible* waitForCheckBox(const std::string& name, double seconds) {
  return waitFor(
      [&name](AtspiAccessible* object) {
        // The role is tested first, which spares the name and state lookups for everything that is
        // not a check box. A disabled box does not match, so both callers treat it as not there.
        return atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_CHECK_BOX &&
               named(object, name) && hasState(object, ATSPI_STATE_ENABLED);
      },
      seconds);
}

}  // namespace

AccessibilityBus::AccessibilityBus() {
  // Qt finds the bus only through org.a11y.Bus on the session bus: with AT_SPI_BUS_ADDRESS
  // set, its bridge announces the bus before it listens and never registers the app.
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("NO_AT_BRIDGE");
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  launcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try is a new process, since a call made before the launcher owns its name can fail and
    // has to be repeated.
    ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                      "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    // A zero exit status is not enough: the reply must also carry a unix: address before the bus
    // counts as running.
    if (ask.wait(5) == 0 && ask.output().find("unix:") != std::string::npos) {
      running_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "the accessibility bus did not start: " + launcher_->output();
}

// Clears only the variable the constructor set; the two it removed stay removed.
AccessibilityBus::~AccessibilityBus() {
  launcher_.reset();
  unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}

bool pressButton(const std::string& name, double seconds) {
  AtspiAccessible* button = waitFor(
      [&name](AtspiAccessible* object) {
        return atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
               named(object, name) && hasState(object, ATSPI_STATE_ENABLED);
      },
      seconds);
  if (!button) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  // A press that opens a modal dialog answers only when the dialog closes, so a time-out
  // here still means pressed; the tests judge by what appears next.
  if (action) {
    atspi_action_do_action(action, pressAction(action), nullptr);
    g_object_unref(action);
  }
  g_object_unref(button);
  // Only the pointer is compared, not the released object. True means that the button offered an
  // action interface, whatever the call answered.
  return action != nullptr;
}

bool toggleCheckBox(const std::string& name, double seconds) {
  AtspiAccessible* box = waitForCheckBox(name, seconds);
  if (!box) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(box);
  bool done = false;
  if (action) {
    gint count = atspi_action_get_n_actions(action, nullptr);
    // Stops after the first toggle that succeeds, as a second one would flip the box back. There
    // is no fallback to another action, unlike in pressButton.
    for (gint i = 0; i < count && !done; ++i) {
      gchar* actionName = atspi_action_get_action_name(action, i, nullptr);
      if (actionName && g_ascii_strcasecmp(actionName, "toggle") == 0) {
        done = atspi_action_do_action(action, i, nullptr);
      }
      g_free(actionName);
    }
    g_object_unref(action);
  }
  g_object_unref(box);
  return done;
}

std::optional<bool> checkBoxChecked(const std::string& name, double seconds) {
  AtspiAccessible* box = waitForCheckBox(name, seconds);
  if (!box) return std::nullopt;
  // Makes the state come from the app again, so a toggle done just before is seen.
  atspi_accessible_clear_cache(box);
  bool checked = hasState(box, ATSPI_STATE_CHECKED);
  g_object_unref(box);
  return checked;
}

// Takes an object of any role and does not ask for it to be enabled, so labels and titles match
// too.
bool waitForName(const std::string& name, double seconds) {
  AtspiAccessible* found =
      waitFor([&name](AtspiAccessible* object) { return named(object, name); }, seconds);
  if (found) g_object_unref(found);
  return found != nullptr;
}

}  // namespace pavo::testing
