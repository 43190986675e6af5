#include "input/x11/xtest_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "input/utf8_code_points.h"
#include "input/x11/xsettings.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

// A client learns of a changed keyboard mapping from an event queued ahead of the key press,
// then asks the server for the new mapping. A binding therefore stays put until every client
// has surely asked, and a few spare keycodes take the characters typed meanwhile.
constexpr auto bindingHold = std::chrono::milliseconds(200);
constexpr std::size_t spareKeyPool = 8;
constexpr double defaultDoubleClickSeconds = 0.4;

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
  tolerateXErrors();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return PavoError{"Couldn’t connect to the X display."};
  return std::unique_ptr<XTestEvents>(new XTestEvents(display));
}

XTestEvents::XTestEvents(Display* display) : display_(display) {
  int event = 0, error = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) == True;
  findSpareKeys();
}

XTestEvents::~XTestEvents() {
  restoreSpareKeys();
  XCloseDisplay(display_);
}

// A fake motion to where the pointer already is still reaches clients as a motion event, so
// the pointer is asked first.
void XTestEvents::movePointer(DisplayPoint point) {
  int x = static_cast<int>(std::floor(point.x));
  int y = static_cast<int>(std::floor(point.y));
  auto current = pointerPosition();
  if (current && current->x == x && current->y == y) return;
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  flush();
}

void XTestEvents::button(int xButton, bool down) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(xButton), down ? True : False, CurrentTime);
  flush();
}

void XTestEvents::wheel(int xButton, int clicks) {
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(xButton), True, CurrentTime);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(xButton), False, CurrentTime);
  }
  flush();
}

void XTestEvents::key(int xKeycode, bool down) {
  XTestFakeKeyEvent(display_, static_cast<unsigned>(xKeycode), down ? True : False, CurrentTime);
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
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &windowX,
                     &windowY, &mask)) {
    return std::nullopt;
  }
  return DisplayPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

double XTestEvents::doubleClickInterval() {
  auto property = readXsettings(display_);
  auto milliseconds = xsettingsInteger(property, "Net/DoubleClickTime");
  if (!milliseconds || *milliseconds <= 0) return defaultDoubleClickSeconds;
  return *milliseconds / 1000.0;
}

void XTestEvents::findSpareKeys() {
  int minimum = 0, maximum = 0, perKeycode = 0;
  XDisplayKeycodes(display_, &minimum, &maximum);
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minimum), maximum - minimum + 1,
                                    &perKeycode);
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
  SpareKey* key = keyFor(keysym);
  if (!key) return;
  XTestFakeKeyEvent(display_, static_cast<unsigned>(key->keycode), True, CurrentTime);
  XTestFakeKeyEvent(display_, static_cast<unsigned>(key->keycode), False, CurrentTime);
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
  XChangeKeyboardMapping(display_, key.keycode, 2, syms, 1);
  key.keysym = keysym;
  XSync(display_, False);
}

// Clears the bindings, each once its hold is over: at most one hold of waiting.
void XTestEvents::restoreSpareKeys() {
  for (SpareKey& key : spareKeys_) {
    if (key.keysym == 0) continue;
    std::this_thread::sleep_until(key.usedAt + bindingHold);
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display_, key.keycode, 2, none, 1);
    key.keysym = 0;
  }
  XSync(display_, False);
}

// Sends the requests now and drops the mapping notices this connection collects.
void XTestEvents::flush() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

}  // namespace pavo
