#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "displays/display_server.h"
#include "input/event_sink.h"
#include "input/key_map.h"
#include "input/secure_field.h"
#include "input/wheel_accumulator.h"
#include "runtime/main_loop.h"
#include "wire/control.h"

namespace pavo {

// What MacInput works through; the host controller owns them and outlives the input.
struct MacInputServices {
  DisplayServer& displays;
  EventSink& events;
  SecureField& secureField;
  const MainLoop& clock;  // uptime() is the click and post clock
};

// The viewer's pointer, scroll and keyboard controls turned into desktop input aimed at one
// display. A new display gets a new MacInput, so click counting and the held button start
// over. Main thread only.
class MacInput {
 public:
  struct PreviousClick {
    double time = 0;
    DisplayPoint point;
    bool right = false;
  };

  MacInput(DisplayID display, MacInputServices services);
  MacInput(const MacInput&) = delete;
  MacInput& operator=(const MacInput&) = delete;

  // Acts on point, click, move, button, scroll, text and key; ignores every other control,
  // and everything while the desktop does not accept synthesised input.
  void handle(const Control& control);
  void pressKey(std::uint16_t code, std::uint8_t modifiers,
                CommandKey command = CommandKey::control);
  void releaseHeld();
  bool typeSecure(const std::string& text);

  DisplayPoint location();
  // The point last posted, when that was less than 0.08 s ago.
  std::optional<DisplayPoint> recentPost() const;
  // The display's rectangle; empty when the display is gone.
  DisplayRect displayBounds();

  DisplayID display() const { return display_; }
  bool held() const { return held_; }
  std::int64_t clickCount() const { return clickCount_; }

 private:
  enum class MouseEvent { leftDown, leftUp, rightDown, rightUp, moved, leftDragged };

  void handlePoint(const Control::Point& point);
  void handleClick(const Control::Click& click);
  void handleMove(const Control::Move& move);
  void handleScroll(const Control::Scroll& scroll);
  void handleText(const Control::Text& text);

  std::optional<DisplayPoint> mapPoint(double x, double y);
  void postMouse(MouseEvent type, DisplayPoint point);
  void pressButton(bool down, bool right, DisplayPoint point);
  bool continuesClick(double now, bool right, DisplayPoint point);

  const DisplayID display_;
  MacInputServices services_;
  bool held_ = false;
  std::optional<PreviousClick> previousClick_;
  std::int64_t clickCount_ = 0;
  std::optional<DisplayPoint> posted_;
  double postedAt_ = 0;
  WheelAccumulator wheel_;
};

}  // namespace pavo
