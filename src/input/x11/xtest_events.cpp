#include "input/x11/xtest_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "input/x11/xsettings.h"
#include "wire/utf8.h"
#include "x11/x_connection.h"

namespace pavo {
namespace {

// A client learns of a changed keyboard mapping from an event queued ahead of the key press,
// then asks the server for the new mapping. A binding therefore stays put until every client
// has surely asked, and a few spare keycodes take the characters typed meanwhile.
constexpr auto bindingHold = std::chrono::milliseconds(200);
constexpr std::size_t spareKeyPool = 8;
constexpr double defaultDoubleClickSeconds = 0.4;
// The X keycode of an evdev keyboard's key is its evdev code + 8.
constexpr int xKeycodeOffset = 8;

// X's buttons: 1 left, 2 middle, 3 right; 0 for a button X has no number for.
unsigned xButtonFor(int evdevButton) {
  switch (evdevButton) {
    case evdevButtonLeft:
      return 1;
    case evdevButtonMiddle:
      return 2;
    case evdevButtonRight:
      return 3;
    default:
      return 0;
  }
}

// Wheel clicks are X buttons 4 to 7: up, down, left, right.
unsigned xWheelButton(WheelDirection direction) {
  switch (direction) {
    case WheelDirection::up:
      return 4;
    case WheelDirection::down:
      return 5;
    case WheelDirection::left:
      return 6;
    case WheelDirection::right:
      return 7;
  }
  return 4;
}

// Unicode keysyms: Latin-1 characters are their own keysym, the rest 0x01000000 + code point.
// Control characters have no keysym but newline and tab, which are the keys of the same name.
unsigned long keysymFor(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\r') return XK_Return;
  if (codePoint == U'\t') return XK_Tab;
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return NoSymbol;
  if (codePoint < 0x100) return codePoint;
  return 0x01000000UL + codePoint;
}

}  // namespace

Result<std::unique_ptr<XTestEvents>> XTestEvents::open() {
  auto connection = openXDisplay();
  if (!connection) return connection.error();
  return std::unique_ptr<XTestEvents>(new XTestEvents(std::move(*connection)));
}

XTestEvents::XTestEvents(std::unique_ptr<XConnection> connection) {
  attach(std::move(connection));
}

// A lost server took its keyboard mapping with it: nothing to restore there.
XTestEvents::~XTestEvents() {
  if (display()) restoreSpareKeys();
}

void XTestEvents::attach(std::unique_ptr<XConnection> connection) {
  connection_ = std::move(connection);
  spareKeys_.clear();
  int event = 0, error = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(connection_->display(), &event, &error, &major, &minor) == True;
  findSpareKeys();
}

Display* XTestEvents::display() const {
  return connection_ && !connection_->lost() ? connection_->display() : nullptr;
}

bool XTestEvents::trusted() {
  if (!display()) {
    connection_.reset();
    auto reconnected = openXDisplay();
    if (!reconnected) return false;
    attach(std::move(*reconnected));
  }
  return xtest_ && display();
}

Result<void> XTestEvents::connection() {
  if (!display()) return PavoError{xConnectionLost};
  return {};
}

// A fake motion to where the pointer already is still reaches clients as a motion event, so
// the pointer is asked first.
void XTestEvents::movePointer(DisplayPoint point) {
  int x = static_cast<int>(std::floor(point.x));
  int y = static_cast<int>(std::floor(point.y));
  auto current = pointerPosition();
  Display* live = display();
  if (!live || (current && current->x == x && current->y == y)) return;
  XTestFakeMotionEvent(live, DefaultScreen(live), x, y, CurrentTime);
  flush();
}

void XTestEvents::button(int evdevButton, bool down) {
  Display* live = display();
  const unsigned xButton = xButtonFor(evdevButton);
  if (!live || xButton == 0) return;
  XTestFakeButtonEvent(live, xButton, down ? True : False, CurrentTime);
  flush();
}

void XTestEvents::wheel(WheelDirection direction, int clicks) {
  Display* live = display();
  if (!live) return;
  const unsigned xButton = xWheelButton(direction);
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(live, xButton, True, CurrentTime);
    XTestFakeButtonEvent(live, xButton, False, CurrentTime);
  }
  flush();
}

void XTestEvents::key(int evdevKey, bool down) {
  Display* live = display();
  if (!live || evdevKey <= 0) return;
  XTestFakeKeyEvent(live, static_cast<unsigned>(evdevKey + xKeycodeOffset), down ? True : False,
                    CurrentTime);
  flush();
}

void XTestEvents::typeCluster(std::string_view cluster) {
  for (char32_t codePoint : utf8CodePoints(cluster)) {
    unsigned long keysym = keysymFor(codePoint);
    if (keysym != NoSymbol) typeKeysym(keysym);
  }
}

std::optional<DisplayPoint> XTestEvents::pointerPosition() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  Display* live = display();
  if (!live || !XQueryPointer(live, DefaultRootWindow(live), &root, &child, &rootX, &rootY,
                              &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return DisplayPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

double XTestEvents::doubleClickInterval() {
  Display* live = display();
  if (!live) return defaultDoubleClickSeconds;
  auto property = readXsettings(live);
  auto milliseconds = xsettingsInteger(property, "Net/DoubleClickTime");
  if (!milliseconds || *milliseconds <= 0) return defaultDoubleClickSeconds;
  return *milliseconds / 1000.0;
}

void XTestEvents::findSpareKeys() {
  int minimum = 0, maximum = 0, perKeycode = 0;
  XDisplayKeycodes(connection_->display(), &minimum, &maximum);
  KeySym* map = XGetKeyboardMapping(connection_->display(), static_cast<KeyCode>(minimum),
                                    maximum - minimum + 1, &perKeycode);
  if (!map) return;
  // From the top: the highest keycodes are the ones no keyboard has.
  for (int keycode = maximum; keycode >= minimum && spareKeys_.size() < spareKeyPool; --keycode) {
    KeySym* syms = map + (keycode - minimum) * perKeycode;
    if (std::all_of(syms, syms + perKeycode, [](KeySym sym) { return sym == NoSymbol; })) {
      spareKeys_.push_back(SpareKey{keycode, 0, {}});
    }
  }
  XFree(map);
}

void XTestEvents::typeKeysym(unsigned long keysym) {
  // Binding waits out a hold and talks to the server, so the connection is asked again after.
  if (!display()) return;
  SpareKey* key = keyFor(keysym);
  Display* live = display();
  if (!key || !live) return;
  XTestFakeKeyEvent(live, static_cast<unsigned>(key->keycode), True, CurrentTime);
  XTestFakeKeyEvent(live, static_cast<unsigned>(key->keycode), False, CurrentTime);
  key->usedAt = Clock::now();
  flush();
}

// The spare key already bound to `keysym`, else a free one, else the one unused the longest,
// waiting out its hold.
XTestEvents::SpareKey* XTestEvents::keyFor(unsigned long keysym) {
  if (spareKeys_.empty()) return nullptr;
  auto bound = std::find_if(spareKeys_.begin(), spareKeys_.end(),
                            [keysym](const SpareKey& key) { return key.keysym == keysym; });
  if (bound != spareKeys_.end()) return &*bound;
  auto oldest = std::min_element(
      spareKeys_.begin(), spareKeys_.end(), [](const SpareKey& a, const SpareKey& b) {
        return (a.keysym == 0) != (b.keysym == 0) ? a.keysym == 0 : a.usedAt < b.usedAt;
      });
  if (oldest->keysym != 0) std::this_thread::sleep_until(oldest->usedAt + bindingHold);
  bind(*oldest, keysym);
  return &*oldest;
}

void XTestEvents::bind(SpareKey& key, unsigned long keysym) {
  KeySym syms[2] = {keysym, keysym};  // the same with and without Shift
  XChangeKeyboardMapping(connection_->display(), key.keycode, 2, syms, 1);
  key.keysym = keysym;
  XSync(connection_->display(), False);
}

// Clears the bindings, each once its hold is over: at most one hold of waiting.
void XTestEvents::restoreSpareKeys() {
  for (SpareKey& key : spareKeys_) {
    if (key.keysym == 0) continue;
    std::this_thread::sleep_until(key.usedAt + bindingHold);
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(connection_->display(), key.keycode, 2, none, 1);
    key.keysym = 0;
  }
  XSync(connection_->display(), False);
}

// Sends the requests now and drops the mapping notices this connection collects.
void XTestEvents::flush() {
  Display* live = connection_->display();
  XSync(live, False);
  while (!connection_->lost() && XPending(live) > 0) {
    XEvent event;
    XNextEvent(live, &event);
  }
}

}  // namespace pavo
