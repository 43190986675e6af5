#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "displays/wlroots/wlroots_displays.h"
#include "input/accessibility_trust.h"
#include "input/event_sink.h"
#include "wayland/wayland_connection.h"

struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace pavo {

class VirtualKeyboardFeed;

// Input on a wlroots compositor through a virtual pointer and a virtual keyboard of this
// program's, on the connection's thread in the order given: absolute motion over the box all
// outputs span, buttons by evdev code, wheel clicks as discrete axis steps and pixels as a
// touchpad's scrolling, keys by evdev code through the user's own keymap,
// text through keymaps made for it (`VirtualKeyboardFeed`), never the clipboard. wlroots asks
// no permission: trusted while the compositor is there.
class WlrootsEvents final : public EventSink, public AccessibilityTrust {
 public:
  // `connection` (the displays') must outlive it. The keyboard is made at the first key or
  // text, after reading the user's keymap.
  explicit WlrootsEvents(WlrootsDisplayServer& displays);
  ~WlrootsEvents() override;

  bool trusted() override;
  bool isTrusted() override { return trusted(); }
  void movePointer(DisplayPoint point) override;
  void button(int evdevButton, bool down) override;
  void wheel(WheelDirection direction, int clicks) override;
  bool scrollsByPixel() override { return true; }
  void scrollPixels(std::int32_t up, std::int32_t left) override;
  void key(int evdevKey, bool down) override;
  void typeCluster(std::string_view cluster) override;
  std::optional<DisplayPoint> pointerPosition() override { return displays_.cursorPosition(); }
  // GTK's default; wlroots compositors keep no setting of their own.
  double doubleClickInterval() override { return 0.4; }
  Result<void> connection() override;

 private:
  // Connection thread.
  VirtualKeyboardFeed& keyboard();
  void axisSteps(std::uint32_t axis, int steps);

  WlrootsDisplayServer& displays_;
  WaylandConnection& connection_;
  bool offered_ = false;
  // Connection thread state.
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  std::unique_ptr<VirtualKeyboardFeed> keyboard_;
};

}  // namespace pavo
