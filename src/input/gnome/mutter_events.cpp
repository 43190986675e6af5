#include "input/gnome/mutter_events.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"

namespace pavo {

namespace {

constexpr std::uint32_t verticalAxis = 0;
constexpr std::uint32_t horizontalAxis = 1;
// NotifyPointerAxis: the deltas come from a touchpad, which clients scroll pixel by pixel.
constexpr std::uint32_t axisSourceFinger = 1U << 2;

// Printable ASCII: its keysyms are the code points themselves, and every keymap has them.
bool typedAsKeys(std::string_view cluster) {
  // Bytes of non-ASCII UTF-8 fail whether char is signed (below 0x20) or unsigned (above 0x7e).
  // Tab and newline fail too, so they are pasted.
  return std::all_of(cluster.begin(), cluster.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

void MutterEvents::notify(std::optional<DisplayPoint> at, const char* method,
                          std::function<int(sd_bus_message*, const RemoteSession&)> append) {
  sessions_.use(at, [this, method, append = std::move(append)](const RemoteSession& session) {
    clipboard_.keepOrder();
    bus_.post([session, method, append](sd_bus* bus) {
      std::ignore = callMethod(
          bus, mutterRemoteDesktop, session.remotePath, remoteSession, method,
          [&](sd_bus_message* m) { return append(m, session); }, "");
    });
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

void MutterEvents::button(int evdevButton, bool down) {
  notify(pointer_, "NotifyPointerButton", [evdevButton, down](sd_bus_message* m, const auto&) {
    return sd_bus_message_append(m, "ib", std::int32_t(evdevButton), int(down));
  });
}

void MutterEvents::wheel(WheelDirection direction, int clicks) {
  if (clicks <= 0) return;
  const bool vertical = direction == WheelDirection::up || direction == WheelDirection::down;
  std::uint32_t axis = vertical ? verticalAxis : horizontalAxis;
  // Wayland's steps grow downwards and rightwards.
  const bool backwards = direction == WheelDirection::up || direction == WheelDirection::left;
  std::int32_t steps = backwards ? -clicks : clicks;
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

void MutterEvents::key(int evdevKey, bool down) {
  if (evdevKey <= 0) return;
  auto code = std::uint32_t(evdevKey);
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
