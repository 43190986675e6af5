/*
 * Turns pointer, wheel, scroll and key input into D-Bus calls on Mutter's remote-desktop session.
 * The input methods check and translate their arguments, then give notify() a method name and a
 * function that appends those arguments; notify() picks the session and posts the call.
 * movePointer() stores the position by which later buttons, wheel steps and keys choose their
 * session; before the first move they go to the newest one. Text outside printable ASCII goes to
 * the clipboard's paste instead.
 */
#include "input/gnome/mutter_events.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <utility>

#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"

namespace pavo {

namespace {

constexpr int xKeycodeOffset = 8;
// linux/input-event-codes.h
constexpr std::uint32_t buttonLeft = 0x110;
constexpr std::uint32_t buttonRight = 0x111;
constexpr std::uint32_t buttonMiddle = 0x112;
constexpr std::uint32_t verticalAxis = 0;
constexpr std::uint32_t horizontalAxis = 1;
// NotifyPointerAxis: the deltas come from a touchpad, which clients scroll pixel by pixel.
constexpr std::uint32_t axisSourceFinger = 1U << 2;

// Not a fixed offset: X numbers middle before right, evdev right before middle.
std::optional<std::uint32_t> evdevButton(int xButton) {
  switch (xButton) {
    case 1:
      return buttonLeft;
    case 2:
      return buttonMiddle;
    case 3:
      return buttonRight;
    default:
      return std::nullopt;
  }
}

// Printable ASCII: its keysyms are the code points themselves, and every keymap has them.
bool typedAsKeys(std::string_view cluster) {
  // Bytes of non-ASCII UTF-8 fail whether char is signed (below 0x20) or unsigned (above 0x7e).
  // Tab and newline fail too, so they are pasted.
  return std::all_of(cluster.begin(), cluster.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

// The posted function owns copies of the session and `append`, but keeps `method` as a bare
// pointer, so pass a string literal. The call's result is dropped: the caller never learns of a
// failure.
void MutterEvents::notify(std::optional<DisplayPoint> at, const char* method,
                          std::function<int(sd_bus_message*, const RemoteSession&)> append) {
  auto session = at ? sessions_.at(*at) : sessions_.newest();
  if (!session) return;
  clipboard_.keepOrder();
  bus_.post([session = *session, method, append = std::move(append)](sd_bus* bus) {
    [[maybe_unused]] auto sent = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, method,
        [&](sd_bus_message* m) { return append(m, session); }, "");
  });
}

void MutterEvents::movePointer(DisplayPoint point) {
  pointer_ = point;
  displays_.cursorMoved(point);
  notify(point, "NotifyPointerMotionAbsolute", [point](sd_bus_message* m, const RemoteSession& s) {
    // Global to stream coordinates: x 2000 on a monitor starting at 1920 is sent as 80.
    return sd_bus_message_append(m, "sdd", s.streamPath.c_str(), point.x - s.bounds.x,
                                 point.y - s.bounds.y);
  });
}

void MutterEvents::button(int xButton, bool down) {
  auto code = evdevButton(xButton);
  if (!code) return;
  notify(pointer_, "NotifyPointerButton", [code = *code, down](sd_bus_message* m, const auto&) {
    return sd_bus_message_append(m, "ib", std::int32_t(code), int(down));
  });
}

void MutterEvents::wheel(int xButton, int clicks) {
  // Buttons 4 to 7: up, down, left, right.
  if (xButton < 4 || xButton > 7 || clicks <= 0) return;
  std::uint32_t axis = xButton <= 5 ? verticalAxis : horizontalAxis;
  // Even buttons (up, left) count negative: button 4 with 3 clicks sends vertical -3, button 7
  // with 2 sends horizontal 2.
  std::int32_t steps = xButton % 2 == 0 ? -clicks : clicks;
  notify(pointer_, "NotifyPointerAxisDiscrete", [axis, steps](sd_bus_message* m, const auto&) {
    return sd_bus_message_append(m, "ui", axis, steps);
  });
}

// Wayland's axes grow downwards and rightwards, the Mac's upwards and leftwards.
void MutterEvents::scrollPixels(std::int32_t up, std::int32_t left) {
  // Widened before negating, since the lowest int32 has no positive counterpart.
  auto dx = -double(left);
  auto dy = -double(up);
  notify(pointer_, "NotifyPointerAxis", [dx, dy](sd_bus_message* m, const auto&) {
    return sd_bus_message_append(m, "ddu", dx, dy, axisSourceFinger);
  });
}

void MutterEvents::key(int xKeycode, bool down) {
  // A smaller keycode would wrap to a huge unsigned code below.
  if (xKeycode < xKeycodeOffset) return;
  auto code = std::uint32_t(xKeycode - xKeycodeOffset);
  notify(pointer_, "NotifyKeyboardKeycode", [code, down](sd_bus_message* m, const auto&) {
    return sd_bus_message_append(m, "ub", code, int(down));
  });
}

void MutterEvents::typeCluster(std::string_view cluster) {
  if (!typedAsKeys(cluster)) return clipboard_.paste(std::string(cluster));
  for (char c : cluster) {
    auto keysym = std::uint32_t(c);
    // Each character is released before the next is pressed, so "aa" gives two separate strokes.
    for (bool down : {true, false}) {
      notify(pointer_, "NotifyKeyboardKeysym", [keysym, down](sd_bus_message* m, const auto&) {
        return sd_bus_message_append(m, "ub", keysym, int(down));
      });
    }
  }
}

Result<void> MutterEvents::connection() {
  if (!bus_.compositorPresent()) return PavoError{compositorLost};
  return {};
}

}  // namespace pavo
