#include "input/mac_input.h"

#include <algorithm>
#include <cmath>

#include "input/grapheme_clusters.h"
#include "input/key_map.h"

namespace pavo {
namespace {

constexpr double recentPostSeconds = 0.08;
constexpr double multiClickDistance = 6.0;
constexpr std::int64_t maxClickCount = 3;
constexpr double scrollLimit = 5000.0;
constexpr std::size_t maxClusterUnits = 20;
constexpr std::size_t maxSecureBytes = 256;
constexpr std::uint16_t maxKeyCode = 127;

bool inUnitRange(double value) {
  return value >= 0.0 && value <= 1.0;
}  // NaN fails

// The right and bottom edges are outside, so a point on the border of two adjoining displays
// belongs to one of them.
bool contains(const DisplayRect& rect, DisplayPoint point) {
  return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
         point.y < rect.y + rect.height;
}

DisplayPoint centre(const DisplayRect& rect) {
  return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

// Written as a negation so that a NaN size also counts as empty.
bool isEmpty(const DisplayRect& rect) {
  return !(rect.width > 0 && rect.height > 0);
}

// Truncation toward zero into 32 bits; callers have already bounded the value.
std::int32_t wheelDelta(double value) {
  return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace

MacInput::MacInput(DisplayID display, MacInputServices services)
    : display_(display), services_(services) {}

void MacInput::handle(const Control& control) {
  if (!services_.events.trusted()) return;
  if (auto* point = control.get<Control::Point>()) {
    handlePoint(*point);
  } else if (auto* click = control.get<Control::Click>()) {
    handleClick(*click);
  } else if (auto* move = control.get<Control::Move>()) {
    handleMove(*move);
  } else if (auto* button = control.get<Control::Button>()) {
    pressButton(button->down, button->right, location());
  } else if (auto* scroll = control.get<Control::Scroll>()) {
    handleScroll(*scroll);
  } else if (auto* text = control.get<Control::Text>()) {
    handleText(*text);
  } else if (auto* key = control.get<Control::Key>()) {
    pressKey(key->code, key->modifiers);
  }
}

void MacInput::pressKey(std::uint16_t code, std::uint8_t modifiers, CommandKey command) {
  if (!services_.events.trusted() || code > maxKeyCode) return;
  auto keycode = evdevKeyForMacKey(code);
  if (!keycode) return;
  std::vector<int> modifierKeys = evdevModifierKeys(modifiers, command);
  EventSink& events = services_.events;
  for (int modifier : modifierKeys) events.key(modifier, true);
  events.key(*keycode, true);
  events.key(*keycode, false);
  std::for_each(modifierKeys.rbegin(), modifierKeys.rend(),
                [&events](int modifier) { events.key(modifier, false); });
}

void MacInput::releaseHeld() {
  // Going through handle keeps the trusted check: while input is not accepted, nothing is posted
  // and held_ stays set.
  if (held_) handle(Control::Button{.down = false, .right = false});
}

bool MacInput::typeSecure(const std::string& text) {
  if (!services_.events.trusted()) return false;
  if (text.empty() || text.size() > maxSecureBytes) return false;
  return services_.secureField.fillFocused(text);
}

DisplayPoint MacInput::location() {
  DisplayRect bounds = displayBounds();
  // A post made moments ago takes precedence over asking the sink for the pointer. If the chosen
  // point is unknown or lies off this display, the centre stands in, so relative moves start
  // inside it.
  std::optional<DisplayPoint> taken = recentPost();
  if (!taken) taken = services_.events.pointerPosition();
  if (!taken || !contains(bounds, *taken)) return centre(bounds);
  return *taken;
}

std::optional<DisplayPoint> MacInput::recentPost() const {
  if (posted_ && services_.clock.uptime() - postedAt_ < recentPostSeconds) return posted_;
  return std::nullopt;
}

DisplayRect MacInput::displayBounds() {
  return services_.displays.bounds(display_).value_or(DisplayRect{});
}

void MacInput::handlePoint(const Control::Point& point) {
  auto target = mapPoint(point.x, point.y);
  if (!target) return;
  // The button changes at the target, before the move is posted: a drag that begins here presses
  // at its first point, and one that ends releases at its last.
  if (point.drag != held_) pressButton(point.drag, false, *target);
  postMouse(point.drag ? MouseEvent::leftDragged : MouseEvent::moved, *target);
}

void MacInput::handleClick(const Control::Click& click) {
  auto target = mapPoint(click.x, click.y);
  if (!target) return;
  // The pointer arrives before the press, which then counts towards double and triple clicks in
  // pressButton.
  postMouse(MouseEvent::moved, *target);
  pressButton(true, click.right, *target);
  if (click.right) {
    postMouse(MouseEvent::rightUp, *target);
  } else {
    // The release is posted directly, without pressButton, so held_ has to be cleared here.
    held_ = false;
    postMouse(MouseEvent::leftUp, *target);
  }
}

void MacInput::handleMove(const Control::Move& move) {
  if (!std::isfinite(move.dx) || !std::isfinite(move.dy)) return;
  DisplayRect bounds = displayBounds();
  if (isEmpty(bounds)) return;
  DisplayPoint current = location();
  // Clamped to the last pixel inside the display: with x 0 and width 1920, moving by 50 from 1900
  // gives 1919.
  DisplayPoint target{
      std::max(bounds.x, std::min(current.x + move.dx, bounds.x + bounds.width - 1)),
      std::max(bounds.y, std::min(current.y + move.dy, bounds.y + bounds.height - 1))};
  // Pressed or released at the current position, unlike in handlePoint, so a drag grabs what was
  // under the pointer before this move.
  if (move.drag != held_) pressButton(move.drag, false, current);
  postMouse(move.drag ? MouseEvent::leftDragged : MouseEvent::moved, target);
}

void MacInput::handleScroll(const Control::Scroll& scroll) {
  if (!(std::fabs(scroll.dx) < scrollLimit && std::fabs(scroll.dy) < scrollLimit)) return;
  EventSink& events = services_.events;
  std::int32_t up = wheelDelta(scroll.dy);
  std::int32_t left = wheelDelta(scroll.dx);
  if (events.scrollsByPixel()) {
    if (up != 0 || left != 0) events.scrollPixels(up, left);
    return;
  }
  WheelAccumulator::Clicks clicks = wheel_.add(up, left);
  if (clicks.up > 0) events.wheel(WheelDirection::up, clicks.up);
  if (clicks.up < 0) events.wheel(WheelDirection::down, -clicks.up);
  if (clicks.left > 0) events.wheel(WheelDirection::left, clicks.left);
  if (clicks.left < 0) events.wheel(WheelDirection::right, -clicks.left);
}

void MacInput::handleText(const Control::Text& text) {
  for (const std::string& cluster : graphemeClusters(text.text)) {
    // An overlong cluster is skipped whole, and the rest of the text is still typed.
    if (utf16Length(cluster) > maxClusterUnits) continue;
    services_.events.typeCluster(cluster);
  }
}

std::optional<DisplayPoint> MacInput::mapPoint(double x, double y) {
  if (!inUnitRange(x) || !inUnitRange(y)) return std::nullopt;
  DisplayRect bounds = displayBounds();
  if (isEmpty(bounds)) return std::nullopt;
  // Scaling by the size less one keeps 1.0 on the last pixel: x 100 and width 1920 give 2019, not
  // 2020.
  return DisplayPoint{bounds.x + (bounds.width - 1) * x, bounds.y + (bounds.height - 1) * y};
}

// X toolkits count clicks themselves from the timing and place of the presses, so clickCount_
// is kept for the rules above but travels with no event.
void MacInput::postMouse(MouseEvent type, DisplayPoint point) {
  EventSink& events = services_.events;
  events.movePointer(point);
  switch (type) {
    case MouseEvent::leftDown:
    case MouseEvent::leftUp:
      events.button(evdevButtonLeft, type == MouseEvent::leftDown);
      break;
    case MouseEvent::rightDown:
    case MouseEvent::rightUp:
      events.button(evdevButtonRight, type == MouseEvent::rightDown);
      break;
    case MouseEvent::moved:
    case MouseEvent::leftDragged:
      break;
  }
  posted_ = point;
  postedAt_ = services_.clock.uptime();
}

void MacInput::pressButton(bool down, bool right, DisplayPoint point) {
  if (down) {
    double now = services_.clock.uptime();
    // The count stays at 3 for further quick presses and restarts at 1 after a pause, a jump or a
    // change of button.
    clickCount_ = continuesClick(now, right, point) ? std::min(clickCount_ + 1, maxClickCount) : 1;
    previousClick_ = PreviousClick{now, point, right};
  }
  if (right) {
    postMouse(down ? MouseEvent::rightDown : MouseEvent::rightUp, point);
  } else {
    // Only the left button sets held_, since drags are left drags.
    held_ = down;
    postMouse(down ? MouseEvent::leftDown : MouseEvent::leftUp, point);
  }
}

bool MacInput::continuesClick(double now, bool right, DisplayPoint point) {
  if (!previousClick_ || previousClick_->right != right) return false;
  if (now - previousClick_->time > services_.events.doubleClickInterval()) return false;
  return std::hypot(point.x - previousClick_->point.x, point.y - previousClick_->point.y) <
         multiClickDistance;
}

}  // namespace pavo
