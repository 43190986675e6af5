#include "video/x11/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

#include "video/x11/x11_shm_image.h"
#include "x11/x_connection.h"
#include "x11/x_error_trap.h"
#include "x11/x_pointer.h"

namespace pavo {

namespace {

// The output's CRTC rectangle; none when no CRTC drives it.
std::optional<DisplayRect> outputRect(Display* display, RROutput output) {
  // The output may have gone by now, and the X errors this raises would end the process under
  // Xlib's default handler.
  XErrorTrap trap(display);
  // The Current variant returns what the server already knows, without a slow probe of the
  // outputs.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (resources == nullptr) return std::nullopt;
  std::optional<DisplayRect> rect;
  if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, output)) {
    // Driven is what counts: the dummy driver reports an output it drives as disconnected
    // until the next probe.
    if (info->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
        if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
          rect = DisplayRect{double(crtc->x), double(crtc->y), double(crtc->width),
                             double(crtc->height)};
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  return rect;
}

}  // namespace

// Members go in reverse order, so the connection, declared first, outlives the image made on its
// display. The server frees the damage object and the region when the connection closes.
struct X11Screen::X {
  std::unique_ptr<XConnection> connection;
  Display* display = nullptr;
  Window root = 0;
  Damage damage = 0;
  XserverRegion parts = 0;
  int damageEvent = 0;
  int fixesEvent = 0;
  // Stays -1 for output 0, where RandR is not queried and takeEvents must match none of its
  // events.
  int randrEvent = -1;
  std::unique_ptr<X11ShmImage> image;
  // The cached cursor shape; null makes loadCursor fetch it again.
  XFixesCursorImage* cursor = nullptr;

  ~X() {
    if (cursor != nullptr) XFree(cursor);
  }
};

Result<std::unique_ptr<X11Screen>> X11Screen::open(DisplayID output, DisplayRect rect,
                                                   bool embeddedCursor) {
  auto connection = openXDisplay();
  if (!connection) return connection.error();
  auto x = std::make_unique<X>();
  x->connection = std::move(*connection);
  x->display = x->connection->display();
  x->root = DefaultRootWindow(x->display);
  int error = 0;
  if (!XDamageQueryExtension(x->display, &x->damageEvent, &error) ||
      !XFixesQueryExtension(x->display, &x->fixesEvent, &error)) {
    return PavoError{"The X server lacks the DAMAGE or XFIXES extension."};
  }
  if (DefaultDepth(x->display, DefaultScreen(x->display)) != 24) {
    return PavoError{"The X screen’s depth is not 24 bits."};
  }
  // One event per batch of drawing, however many requests it took; the region says where.
  x->damage = XDamageCreate(x->display, x->root, XDamageReportNonEmpty);
  // Starts empty; each XDamageSubtract overwrites it with the damage taken.
  x->parts = XFixesCreateRegion(x->display, nullptr, 0);
  if (embeddedCursor) XFixesSelectCursorInput(x->display, x->root, XFixesDisplayCursorNotifyMask);
  if (output != 0 && XRRQueryExtension(x->display, &x->randrEvent, &error)) {
    XRRSelectInput(x->display, x->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  x->image = std::make_unique<X11ShmImage>(x->display, int(rect.width), int(rect.height));
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(x), output, rect, embeddedCursor));
}

X11Screen::X11Screen(std::unique_ptr<X> x, DisplayID output, DisplayRect rect, bool embeddedCursor)
    : x_(std::move(x)), output_(output), rect_(rect), embeddedCursor_(embeddedCursor) {}

X11Screen::~X11Screen() = default;

int X11Screen::width() const {
  return x_->image->width();
}

int X11Screen::height() const {
  return x_->image->height();
}

bool X11Screen::lost() const {
  return x_->connection->lost();
}

bool X11Screen::waitForChange(double seconds, int wakeFd) {
  if (lost()) return false;
  // XPending also sends buffered requests and moves arrived events into Xlib's queue. Events
  // already there no longer make the socket readable, so polling with a filled queue could sleep
  // through them.
  if (XPending(x_->display) == 0) {
    // To the microsecond: a frame due in 0.3 ms must not wait a whole millisecond.
    const double wait = std::max(0.0, seconds);
    // Whole seconds and the rest in nanoseconds: 1.25 becomes 1 and 250,000,000.
    const timespec timeout{time_t(wait), long((wait - std::floor(wait)) * 1e9)};
    pollfd fds[2] = {{ConnectionNumber(x_->display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // The result does not matter: after an event, a wake-up, a timeout or a signal the same checks
    // follow. The wake descriptor is left for the caller to drain.
    ppoll(fds, 2, &timeout, nullptr);
  }
  takeEvents();
  if (reconfigured_) followOutput();
  if (embeddedCursor_ && rect_ && cursorMoved()) changed_ = true;
  return takeChange();
}

// Never sleeps and does not look at the pointer; a mere pointer move waits for the next
// waitForChange.
bool X11Screen::takeQueuedChange() {
  if (lost()) return false;
  takeEvents();
  if (reconfigured_) followOutput();
  return takeChange();
}

bool X11Screen::takeChange() {
  const bool fresh = changed_ && rect_ && !lost();
  // Cleared even without a rectangle: followOutput sets it again when the output comes back.
  changed_ = false;
  return fresh;
}

void X11Screen::takeEvents() {
  bool damaged = false;
  while (!lost() && XPending(x_->display) > 0) {
    XEvent event;
    XNextEvent(x_->display, &event);
    if (event.type == x_->damageEvent + XDamageNotify) {
      damaged = true;
    } else if (event.type == x_->fixesEvent + XFixesCursorNotify && x_->cursor != nullptr) {
      // Dropping the old shape makes the next grab fetch the new one. With nothing cached there is
      // nothing outdated, so the event is passed over.
      XFree(x_->cursor);
      x_->cursor = nullptr;
      changed_ = true;
    } else if (x_->randrEvent >= 0 && (event.type == x_->randrEvent + RRScreenChangeNotify ||
                                       event.type == x_->randrEvent + RRNotify)) {
      XRRUpdateConfiguration(&event);
      // Only noted here, so a burst of events costs one query of the output.
      reconfigured_ = true;
    }
  }
  if (damaged && damageTouchesRect()) changed_ = true;
}

// The damaged rows within the rectangle join those still to read; true when there were any.
// Drawing after the subtraction makes a new event; drawing before it is in the next read.
bool X11Screen::damageTouchesRect() {
  // Needed also for damage outside the rectangle: with XDamageReportNonEmpty the server sends no
  // further event until the damage has been emptied.
  XDamageSubtract(x_->display, x_->damage, None, x_->parts);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(x_->display, x_->parts, &count);
  bool touches = false;
  for (int i = 0; rect_ && i < count; ++i) {
    const XRectangle& r = rects[i];
    // Edges that merely meet do not overlap: damage from x 1900, 20 wide, misses a rectangle
    // starting at 1920.
    if (r.x < rect_->x + rect_->width && r.x + r.width > rect_->x &&
        r.y < rect_->y + rect_->height && r.y + r.height > rect_->y) {
      touches = true;
      // From root to image rows: with the rectangle at y 1080, damage at y 1000 and 200 high gives
      // top -80 and rows [0, 120).
      const int top = r.y - int(rect_->y);
      damaged_ = unite(damaged_, RowSpan{std::max(0, top), std::min(height(), top + r.height)});
    }
  }
  if (rects != nullptr) XFree(rects);
  return touches;
}

// Reads the output's rectangle again after a reconfiguration; a new size needs a new image.
void X11Screen::followOutput() {
  reconfigured_ = false;
  auto rect = outputRect(x_->display, RROutput(output_));
  // Often the event concerned another output; image and damage then stay valid.
  if (rect == rect_) return;
  rect_ = rect;
  changed_ = true;
  // The image still shows the old place, so every row must be read again, even if only the
  // position changed.
  damaged_ = std::nullopt;
  if (rect && (int(rect->width) != width() || int(rect->height) != height())) {
    // Released first, so that two screen-sized images never exist at once.
    x_->image.reset();
    x_->image = std::make_unique<X11ShmImage>(x_->display, int(rect->width), int(rect->height));
  }
}

// Also stores the position that cursorRowsNow and drawCursor use, so a grab draws the cursor where
// the last wait saw it. A failed query keeps the old position and counts as no move.
bool X11Screen::cursorMoved() {
  auto pointer = queryPointer(x_->display);
  if (!pointer) return false;
  int x = static_cast<int>(pointer->x);
  int y = static_cast<int>(pointer->y);
  bool moved = x != cursorX_ || y != cursorY_;
  cursorX_ = x;
  cursorY_ = y;
  return moved;
}

// Only the rows damaged since the last read are read again, with those of the cursor drawn in
// before (to take it out) and now; the picture says which rows changed.
Result<std::optional<BgraPicture>> X11Screen::grab() {
  if (!rect_) return std::optional<BgraPicture>();
  std::optional<RowSpan> rows = damaged_;
  const RowSpan cursorNow = embeddedCursor_ ? cursorRowsNow() : RowSpan{};
  if (embeddedCursor_) rows = unite(unite(rows, cursorRows_), cursorNow);
  if (!x_->image->read(int(rect_->x), int(rect_->y), rows.value_or(RowSpan{0, height()}))) {
    damaged_ = std::nullopt;
    if (lost()) return PavoError{xConnectionLost};
    // Refused: a reconfiguration whose events have not arrived yet, or a real failure.
    if (output_ == 0) return PavoError{"Couldn’t read the screen."};
    auto before = rect_;
    followOutput();
    if (rect_ != before) return std::optional<BgraPicture>();
    // The same rectangle again: the mode may have changed and changed back since the read. Its
    // events came ahead of the answer just read, so without any the refusal is real.
    takeEvents();
    if (!reconfigured_) return PavoError{"Couldn’t read the screen."};
    followOutput();
    changed_ = true;
    return std::optional<BgraPicture>();
  }
  damaged_ = RowSpan{};
  if (embeddedCursor_) {
    drawCursor();
    cursorRows_ = cursorNow;
  }
  BgraPicture picture = x_->image->picture();
  picture.changedRows = rows;
  return std::optional<BgraPicture>(picture);
}

void X11Screen::loadCursor() {
  if (x_->cursor == nullptr) x_->cursor = XFixesGetCursorImage(x_->display);
}

RowSpan X11Screen::cursorRowsNow() {
  loadCursor();
  const XFixesCursorImage* cursor = x_->cursor;
  if (cursor == nullptr) return {};
  const int top = cursorY_ - cursor->yhot - int(rect_->y);
  // Clamping cuts a cursor at the edge: top -3 and height 24 give [0, 21). One wholly outside
  // gives an empty span.
  return {std::clamp(top, 0, height()), std::clamp(top + cursor->height, 0, height())};
}

void X11Screen::drawCursor() {
  loadCursor();
  const XFixesCursorImage* cursor = x_->cursor;
  unsigned char* pixels = x_->image->pixels();
  if (cursor == nullptr || pixels == nullptr) return;
  const int stride = x_->image->picture().stride;
  const int originX = cursorX_ - cursor->xhot - int(rect_->x);
  const int originY = cursorY_ - cursor->yhot - int(rect_->y);
  // Starts at the first cursor row inside the picture: with originY -3 that is row 3, drawn on
  // picture row 0. Columns work alike.
  for (int cy = std::max(0, -originY); cy < cursor->height && originY + cy < height(); ++cy) {
    unsigned char* row = pixels + std::ptrdiff_t(stride) * (originY + cy);
    for (int cx = std::max(0, -originX); cx < cursor->width && originX + cx < width(); ++cx) {
      // Premultiplied ARGB in the low 32 bits of each long.
      auto pixel = std::uint32_t(cursor->pixels[cy * cursor->width + cx]);
      std::uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      unsigned char* dst = row + std::ptrdiff_t(originX + cx) * 4;
      for (int c = 0; c < 3; ++c) {
        std::uint32_t src = (pixel >> (8 * c)) & 0xff;
        // The colour already contains its alpha, so only the background is weighted: alpha 128,
        // colour 128 over 200 gives 128 + 99 = 227. The cap keeps a colour larger than its alpha
        // from wrapping around.
        dst[c] = static_cast<unsigned char>(std::min(255u, src + dst[c] * (255 - alpha) / 255));
      }
    }
  }
}

}  // namespace pavo
