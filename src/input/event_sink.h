#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "displays/display_server.h"
#include "input/input_codes.h"
#include "wire/pavo_error.h"

namespace pavo {

// The window system's input stream, as MacInput drives it. Positions are root-window
// coordinates; buttons and keys are evdev codes (input_codes.h). Calls come from the main loop
// thread.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // False when the window system does not accept synthesised input from this program.
  virtual bool trusted() = 0;
  virtual void movePointer(DisplayPoint point) = 0;
  virtual void button(int evdevButton, bool down) = 0;
  // `clicks` wheel clicks one way.
  virtual void wheel(WheelDirection direction, int clicks) = 0;
  // True where the window system scrolls by pixels as a touchpad does; X11 knows only wheel
  // clicks, which MacInput then makes of the pixels.
  virtual bool scrollsByPixel() { return false; }
  // Pixels as the Mac counts them: positive `up` scrolls up, positive `left` scrolls left.
  virtual void scrollPixels(std::int32_t /*up*/, std::int32_t /*left*/) {}
  virtual void key(int evdevKey, bool down) = 0;
  // Types one grapheme cluster (UTF-8) as text, whatever the keyboard layout.
  virtual void typeCluster(std::string_view cluster) = 0;
  virtual std::optional<DisplayPoint> pointerPosition() = 0;
  // Seconds within which a second press counts as a double click.
  virtual double doubleClickInterval() = 0;
  // Fails while the window system is out of reach (its server went away), with the text to
  // end the session with; input meanwhile does nothing.
  virtual Result<void> connection() { return {}; }
};

}  // namespace pavo
