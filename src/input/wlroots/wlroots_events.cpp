/*
 * Turns pointer, wheel, key and text calls into requests on a virtual pointer and a virtual
 * keyboard. The constructor binds the Wayland globals and sets `offered_`; without it the input
 * methods do nothing. Each of those methods checks and converts its arguments in the calling
 * thread, then posts a task that touches the protocol objects, so those stay on the connection's
 * thread. Pointer tasks end with a frame, which marks their requests as one complete event. Keys
 * and text go on to `VirtualKeyboardFeed`, which keeps them in order and does its own waiting.
 */
#include "input/wlroots/wlroots_events.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include "input/wlroots/user_keymap.h"
#include "input/wlroots/virtual_keyboard_feed.h"
#include "runtime/main_loop.h"

namespace pavo {

namespace {

// One wheel click scrolls as far as libinput's wheel does.
constexpr double pixelsPerClick = 15;

// Milliseconds of uptime cut to the protocol's 32 bits; it wraps, so only differences between
// nearby events mean anything.
std::uint32_t timestamp() {
  return std::uint32_t(std::uint64_t(systemUptime() * 1000) & 0xffffffffu);
}

}  // namespace

WlrootsEvents::WlrootsEvents(WlrootsDisplayServer& displays)
    : displays_(displays), connection_(displays.connection()) {
  connection_.call([this] {
    seat_ = static_cast<wl_seat*>(connection_.bind(&wl_seat_interface, 1));
    pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        connection_.bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection_.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (pointerManager_) {
      pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_, seat_);
    }
    // All or nothing: a compositor with a virtual pointer but no virtual keyboard manager, or the
    // reverse, counts as not offering input.
    offered_ = seat_ && pointer_ && keyboardManager_;
  });
}

WlrootsEvents::~WlrootsEvents() {
  connection_.finish([this] {
    // The keyboard and pointer go before the managers that made them and the seat they were made
    // for.
    keyboard_.reset();
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
    if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    if (seat_) wl_seat_destroy(seat_);
  });
}

// `offered_` is settled in the constructor, while the connection is asked on each call, so this
// can turn false during a session.
bool WlrootsEvents::trusted() {
  return offered_ && !connection_.lost();
}

Result<void> WlrootsEvents::connection() {
  if (connection_.lost()) return PavoError{waylandConnectionLost};
  return {};
}

void WlrootsEvents::movePointer(DisplayPoint point) {
  auto layout = displays_.layoutBounds();
  if (!layout || !offered_) return;
  // The display server is told the point in desktop coordinates, before it is shifted and clamped
  // for the request.
  displays_.notePointer(point);
  // Absolute motion spans the box of all outputs; the far edge itself is outside it.
  auto clampTo = [](double value, double extent) {
    return std::uint32_t(std::lround(std::clamp(value, 0.0, extent - 1)));
  };
  // The layout may begin at a negative coordinate, so its origin is subtracted. With x = -1920 and
  // width 3840, a point at -1920 becomes 0, and one at 1920 becomes 3840 and is clamped to 3839.
  std::uint32_t x = clampTo(point.x - layout->x, layout->width);
  std::uint32_t y = clampTo(point.y - layout->y, layout->height);
  auto width = std::uint32_t(layout->width), height = std::uint32_t(layout->height);
  // The extents travel with the coordinates, because the compositor reads the position as a
  // fraction of them; both come from the same layout reading.
  connection_.post([this, x, y, width, height] {
    if (!pointer_) return;
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, timestamp(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
}

void WlrootsEvents::button(int evdevButton, bool down) {
  // Codes of zero or below name no button and are dropped before the conversion to unsigned.
  if (evdevButton <= 0 || !offered_) return;
  connection_.post([this, code = std::uint32_t(evdevButton), down] {
    if (!pointer_) return;
    zwlr_virtual_pointer_v1_button(
        pointer_, timestamp(), code,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
}

// wlroots keeps a source for the axis named last and forgets it at the frame, so each axis
// request is followed by its source.
void WlrootsEvents::axisSteps(std::uint32_t axis, int steps) {
  // Carries both the distance and the count of clicks, with the same sign: two clicks up arrive as
  // steps = -2, giving a distance of -30 and a discrete value of -2.
  zwlr_virtual_pointer_v1_axis_discrete(pointer_, timestamp(), axis,
                                        wl_fixed_from_double(steps * pixelsPerClick), steps);
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WlrootsEvents::wheel(WheelDirection direction, int clicks) {
  // The direction alone carries the sign, so a count of zero or below is ignored rather than
  // reversed.
  if (clicks <= 0 || !offered_) return;
  const bool vertical = direction == WheelDirection::up || direction == WheelDirection::down;
  // Wayland's steps grow downwards and rightwards.
  const bool backwards = direction == WheelDirection::up || direction == WheelDirection::left;
  const int steps = backwards ? -clicks : clicks;
  connection_.post([this, vertical, steps] {
    if (!pointer_) return;
    axisSteps(vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL,
              steps);
  });
}

// Input is positive for up and left while Wayland's axes grow down and right, so both values are
// negated: up = 10, left = -4 sends -10 vertically and 4 horizontally.
void WlrootsEvents::scrollPixels(std::int32_t up, std::int32_t left) {
  if ((up == 0 && left == 0) || !offered_) return;
  connection_.post([this, up, left] {
    if (!pointer_) return;
    if (up != 0) {
      zwlr_virtual_pointer_v1_axis(pointer_, timestamp(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                   wl_fixed_from_int(-up));
      zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_FINGER);
    }
    // An axis that did not move is left out. When both moved they share the frame below, so a
    // diagonal swipe stays one event.
    if (left != 0) {
      zwlr_virtual_pointer_v1_axis(pointer_, timestamp(), WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                   wl_fixed_from_int(-left));
      zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_FINGER);
    }
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
}

// Creates the feed on first use. `readUserKeymap` is evaluated as an argument, so it finishes
// before the constructor adds the virtual keyboard to the seat; otherwise the seat could report
// the keymap of that keyboard instead of the user's. It makes round trips, so the first key or
// text takes longer than later ones.
VirtualKeyboardFeed& WlrootsEvents::keyboard() {
  if (!keyboard_) {
    keyboard_ = std::make_unique<VirtualKeyboardFeed>(connection_, keyboardManager_, seat_,
                                                      readUserKeymap(connection_));
  }
  return *keyboard_;
}

void WlrootsEvents::key(int evdevKey, bool down) {
  if (evdevKey <= 0 || !offered_) return;
  connection_.post([this, code = std::uint32_t(evdevKey), down] {
    if (keyboardManager_) keyboard().key(code, down);
  });
}

void WlrootsEvents::typeCluster(std::string_view cluster) {
  if (cluster.empty() || !offered_) return;
  // The view may point at storage that is gone when the task runs, so the task owns a copy.
  connection_.post([this, text = std::string(cluster)] {
    if (keyboardManager_) keyboard().text(text);
  });
}

}  // namespace pavo
