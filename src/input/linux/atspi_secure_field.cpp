#include "input/linux/atspi_secure_field.h"

#include <atspi/atspi.h>

#include <memory>
#include <vector>

namespace pavo {
namespace {

// Each accessibility call is a D-Bus round trip to the application; a hung one gives up soon.
constexpr int callTimeoutMS = 1000;
// Enough for the focus path of any ordinary window; a runaway tree is not searched to its end.
constexpr int searchBudget = 5000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// The accessibility library's private context, drained before each search so its caches
// follow the applications' notices; the program's own main loop is left alone. None when the
// accessibility bus could not be reached: the library connects only once per process.
GMainContext* accessibilityContext() {
  static GMainContext* context = []() -> GMainContext* {
    // 1: something in the process connected first, which is as good.
    int status = atspi_init();
    if ((status != 0 && status != 1) || !atspi_get_a11y_bus()) return nullptr;
    atspi_set_timeout(callTimeoutMS, callTimeoutMS);
    GMainContext* created = g_main_context_new();
    atspi_set_main_context(created);
    return created;
  }();
  return context;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

std::vector<Ref<AtspiAccessible>> children(AtspiAccessible* object) {
  std::vector<Ref<AtspiAccessible>> result;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(object, &error);
  if (error) {
    g_error_free(error);
    return result;
  }
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
    if (error) {
      g_error_free(error);
      error = nullptr;
    }
    if (child) result.emplace_back(child);
  }
  return result;
}

// Depth first through what is showing; large collections that manage their own descendants
// (tables, long lists) cannot hold a text field's focus themselves and are skipped.
Ref<AtspiAccessible> findFocused(AtspiAccessible* object, int& budget) {
  if (--budget < 0) return nullptr;
  if (hasState(object, ATSPI_STATE_FOCUSED)) {
    return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object)));
  }
  if (hasState(object, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  for (auto& child : children(object)) {
    if (!hasState(child.get(), ATSPI_STATE_SHOWING)) continue;
    if (auto found = findFocused(child.get(), budget)) return found;
  }
  return nullptr;
}

// The focus lives in the active window; the others are searched only when no window is.
Ref<AtspiAccessible> focusedObject() {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  std::vector<Ref<AtspiAccessible>> active, others;
  for (auto& application : children(desktop.get())) {
    for (auto& window : children(application.get())) {
      (hasState(window.get(), ATSPI_STATE_ACTIVE) ? active : others).push_back(std::move(window));
    }
  }
  int budget = searchBudget;
  for (auto* windows : {&active, &others}) {
    for (auto& window : *windows) {
      if (auto found = findFocused(window.get(), budget)) return found;
    }
  }
  return nullptr;
}

bool isPasswordField(AtspiAccessible* object) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(object, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return role == ATSPI_ROLE_PASSWORD_TEXT && hasState(object, ATSPI_STATE_FOCUSED);
}

}  // namespace

bool AtspiSecureField::fillFocused(const std::string& text) {
  GMainContext* context = accessibilityContext();
  if (!context) return false;
  while (g_main_context_iteration(context, FALSE)) {
  }
  Ref<AtspiAccessible> focused = focusedObject();
  if (!focused || !isPasswordField(focused.get())) return false;
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(focused.get()));
  if (!editable) return false;
  GError* error = nullptr;
  gboolean set = atspi_editable_text_set_text_contents(editable.get(), text.c_str(), &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return set == TRUE;
}

}  // namespace pavo
