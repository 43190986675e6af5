#include "video/x11/x11_screen.h"

#include "x11/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "x11/x_connection.h"
#include "x11/x_error_trap.h"

namespace pavo {

struct X11Screen::X {
  std::unique_ptr<XConnection> connection;
  Display* display = nullptr;
  Window root = 0;
  Damage damage = 0;
  XserverRegion parts = 0;
  int damageEvent = 0;
  int fixesEvent = 0;
  XShmSegmentInfo shm{};
  bool shmAttached = false;
  XImage* image = nullptr;  // the XShm image; null when GetImage is used
  XFixesCursorImage* cursor = nullptr;

  bool lost() const { return connection->lost(); }

  ~X() {
    if (display == nullptr) return;
    if (cursor != nullptr) XFree(cursor);
    if (image != nullptr) XDestroyImage(image);
    if (shmAttached) XShmDetach(display, &shm);
    if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
  }

  // A shared-memory image of the rectangle's size, or none where XShm is not usable.
  void attachShm(int width, int height) {
    if (!XShmQueryExtension(display)) return;
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    int depth = DefaultDepth(display, DefaultScreen(display));
    image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &shm,
                            unsigned(width), unsigned(height));
    if (image == nullptr) return;
    shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * unsigned(height),
                       IPC_CREAT | 0600);
    if (shm.shmid >= 0) {
      void* address = shmat(shm.shmid, nullptr, 0);
      shm.shmaddr = address == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(address);
      image->data = shm.shmaddr;
      shm.readOnly = False;
      if (shm.shmaddr != nullptr) {
        XErrorTrap trap(display);
        XShmAttach(display, &shm);
        shmAttached = trap.sync() == 0;
      }
      shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    }
    if (!shmAttached) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
    }
  }
};

Result<std::unique_ptr<X11Screen>> X11Screen::open(DisplayRect rect, bool embeddedCursor) {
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
  x->damage = XDamageCreate(x->display, x->root, XDamageReportNonEmpty);
  x->parts = XFixesCreateRegion(x->display, nullptr, 0);
  if (embeddedCursor) XFixesSelectCursorInput(x->display, x->root, XFixesDisplayCursorNotifyMask);
  x->attachShm(int(rect.width), int(rect.height));
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(x), rect, embeddedCursor));
}

X11Screen::X11Screen(std::unique_ptr<X> x, DisplayRect rect, bool embeddedCursor)
    : x_(std::move(x)),
      left_(int(rect.x)),
      top_(int(rect.y)),
      width_(int(rect.width)),
      height_(int(rect.height)),
      embeddedCursor_(embeddedCursor) {}

X11Screen::~X11Screen() = default;

bool X11Screen::lost() const {
  return x_->lost();
}

bool X11Screen::waitForChange(double seconds, int wakeFd) {
  if (x_->lost()) return false;
  if (XPending(x_->display) == 0) {
    pollfd fds[2] = {{ConnectionNumber(x_->display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(fds, 2, int(std::ceil(std::max(0.0, seconds) * 1000)));
  }
  takeEvents();
  if (embeddedCursor_ && cursorMoved()) changed_ = true;
  return changed_ && !x_->lost();
}

void X11Screen::takeEvents() {
  bool damaged = false;
  while (!x_->lost() && XPending(x_->display) > 0) {
    XEvent event;
    XNextEvent(x_->display, &event);
    if (event.type == x_->damageEvent + XDamageNotify) damaged = true;
    if (event.type == x_->fixesEvent + XFixesCursorNotify && x_->cursor != nullptr) {
      XFree(x_->cursor);
      x_->cursor = nullptr;
      changed_ = true;
    }
  }
  if (damaged && damageTouchesRect()) changed_ = true;
}

bool X11Screen::damageTouchesRect() {
  XDamageSubtract(x_->display, x_->damage, None, x_->parts);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(x_->display, x_->parts, &count);
  bool touches = false;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    touches = touches || (r.x < left_ + width_ && r.x + r.width > left_ && r.y < top_ + height_ &&
                          r.y + r.height > top_);
  }
  if (rects != nullptr) XFree(rects);
  return touches;
}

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

Result<void> X11Screen::grab(std::vector<std::uint8_t>& bgra) {
  changed_ = false;
  const std::size_t row = std::size_t(width_) * 4;
  bgra.resize(row * std::size_t(height_));
  XImage* image = x_->image;
  {
    XErrorTrap trap(x_->display);
    if (image != nullptr) {
      XShmGetImage(x_->display, x_->root, image, left_, top_, AllPlanes);
    } else {
      image = XGetImage(x_->display, x_->root, left_, top_, unsigned(width_), unsigned(height_),
                        AllPlanes, ZPixmap);
    }
    if (trap.sync() != 0 || x_->lost() || image == nullptr) {
      if (image != nullptr && image != x_->image) XDestroyImage(image);
      return PavoError{x_->lost() ? xConnectionLost : "Couldn’t read the screen."};
    }
  }
  for (int y = 0; y < height_; ++y) {
    std::memcpy(bgra.data() + row * std::size_t(y),
                image->data + std::ptrdiff_t(image->bytes_per_line) * y, row);
  }
  if (image != x_->image) XDestroyImage(image);
  if (embeddedCursor_) drawCursor(bgra);
  return {};
}

void X11Screen::drawCursor(std::vector<std::uint8_t>& bgra) {
  if (x_->cursor == nullptr) x_->cursor = XFixesGetCursorImage(x_->display);
  const XFixesCursorImage* cursor = x_->cursor;
  if (cursor == nullptr) return;
  int originX = cursorX_ - cursor->xhot - left_;
  int originY = cursorY_ - cursor->yhot - top_;
  for (int cy = 0; cy < cursor->height; ++cy) {
    int y = originY + cy;
    if (y < 0 || y >= height_) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      int x = originX + cx;
      if (x < 0 || x >= width_) continue;
      // Premultiplied ARGB in the low 32 bits of each long.
      auto pixel = std::uint32_t(cursor->pixels[cy * cursor->width + cx]);
      std::uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst = bgra.data() + (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 4;
      for (int c = 0; c < 3; ++c) {
        std::uint32_t src = (pixel >> (8 * c)) & 0xff;
        dst[c] = std::uint8_t(std::min(255u, src + dst[c] * (255 - alpha) / 255));
      }
    }
  }
}

}  // namespace pavo
