#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "displays/gnome/mutter_displays.h"
#include "gnome/gnome_bus.h"
#include "gnome/remote_sessions.h"
#include "input/accessibility_trust.h"
#include "input/event_sink.h"
#include "input/gnome/mutter_clipboard.h"

struct sd_bus_message;

namespace pavo {

// Input on GNOME under Wayland through the running capture's remote-desktop session: pointer
// positions relative to its monitor's stream, buttons and keys by evdev code, wheel clicks as
// discrete axis steps, scrolling by pixels as a touchpad's (no wheel rounding), text as keysyms.
// Mutter types a keysym only when its keymap has a key for it, which for printable ASCII every
// keymap has; the rest is pasted through the clipboard. Calls are posted to the bus thread in
// order; while a capture starts they wait for its session; without one (no capture running)
// input goes nowhere. Trusted while Mutter answers: its interfaces ask no permission.
class MutterEvents final : public EventSink, public AccessibilityTrust {
 public:
  // Where this puts the pointer is the displays' cursor position.
  MutterEvents(GnomeBus& bus, RemoteSessions& sessions, MutterClipboard& clipboard,
               MutterDisplayServer& displays)
      : bus_(bus), sessions_(sessions), clipboard_(clipboard), displays_(displays) {}

  bool trusted() override { return bus_.compositorPresent(); }
  bool isTrusted() override { return bus_.compositorPresent(); }
  void movePointer(DisplayPoint point) override;
  void button(int evdevButton, bool down) override;
  void wheel(WheelDirection direction, int clicks) override;
  bool scrollsByPixel() override { return true; }
  void scrollPixels(std::int32_t up, std::int32_t left) override;
  void key(int evdevKey, bool down) override;
  void typeCluster(std::string_view cluster) override;
  std::optional<DisplayPoint> pointerPosition() override { return pointer_; }
  // GNOME's default; its setting lives in a schema this program does not read.
  double doubleClickInterval() override { return 0.4; }
  Result<void> connection() override;

 private:
  // Calls `method` on the session for `at` (else the newest) with `append`'s arguments.
  void notify(std::optional<DisplayPoint> at, const char* method,
              std::function<int(sd_bus_message*, const RemoteSession&)> append);

  GnomeBus& bus_;
  RemoteSessions& sessions_;
  MutterClipboard& clipboard_;
  MutterDisplayServer& displays_;
  std::optional<DisplayPoint> pointer_;  // where this program last put the pointer
};

}  // namespace pavo
