#include "video/x11/x11_shm_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "x11/x_error_trap.h"

namespace pavo {

struct X11ShmImage::Segment {
  XShmSegmentInfo info{};
  bool attached = false;
};

X11ShmImage::X11ShmImage(Display* display, int width, int height)
    : display_(display), width_(width), height_(height), segment_(std::make_unique<Segment>()) {
  tolerateXErrors();
  attach();
}

X11ShmImage::~X11ShmImage() {
  release();
}

void X11ShmImage::attach() {
  if (!XShmQueryExtension(display_)) return;
  Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  int depth = DefaultDepth(display_, DefaultScreen(display_));
  XShmSegmentInfo& info = segment_->info;
  shared_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &info,
                            unsigned(width_), unsigned(height_));
  if (shared_ == nullptr) return;
  info.shmid = shmget(IPC_PRIVATE, std::size_t(shared_->bytes_per_line) * unsigned(height_),
                      IPC_CREAT | 0600);
  if (info.shmid >= 0) {
    void* address = shmat(info.shmid, nullptr, 0);
    info.shmaddr = address == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(address);
    shared_->data = info.shmaddr;
    info.readOnly = False;
    if (info.shmaddr != nullptr) {
      XErrorTrap trap(display_);
      XShmAttach(display_, &info);
      segment_->attached = trap.sync() == 0;
    }
    shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  }
  if (!segment_->attached) release();
}

void X11ShmImage::release() {
  if (fallback_ != nullptr) XDestroyImage(fallback_);
  fallback_ = nullptr;
  if (shared_ != nullptr) {
    shared_->data = nullptr;
    XDestroyImage(shared_);
    shared_ = nullptr;
  }
  XShmSegmentInfo& info = segment_->info;
  if (segment_->attached) XShmDetach(display_, &info);
  segment_->attached = false;
  if (info.shmaddr != nullptr) shmdt(info.shmaddr);
  info.shmaddr = nullptr;
}

// No trap and no sync here: a refused request comes back as the reply's error, so the read's
// one round trip is all it costs, and the process-wide handler keeps the error harmless.
bool X11ShmImage::read(int left, int top, RowSpan rows) {
  Window root = DefaultRootWindow(display_);
  if (shared_ != nullptr) return readRows(left, top, rows);
  if (fallback_ != nullptr) XDestroyImage(fallback_);
  fallback_ =
      XGetImage(display_, root, left, top, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
  return fallback_ != nullptr;
}

// XShmGetImage fills the image's rows from its data pointer's offset into the segment, so a
// header moved to the first row and cut to the span reads just those rows.
bool X11ShmImage::readRows(int left, int top, RowSpan rows) {
  const int first = std::clamp(rows.top, 0, height_);
  const int end = std::clamp(rows.bottom, first, height_);
  if (first == end) return true;
  char* data = shared_->data;
  shared_->data = data + std::ptrdiff_t(shared_->bytes_per_line) * first;
  shared_->height = end - first;
  const bool read = XShmGetImage(display_, DefaultRootWindow(display_), shared_, left, top + first,
                                 AllPlanes) != 0;
  shared_->data = data;
  shared_->height = height_;
  return read;
}

BgraPicture X11ShmImage::picture() const {
  const XImage* image = shared_ != nullptr ? shared_ : fallback_;
  if (image == nullptr) return {};
  return {reinterpret_cast<const std::uint8_t*>(image->data), image->bytes_per_line, width_,
          height_, std::nullopt};
}

unsigned char* X11ShmImage::pixels() {
  XImage* image = shared_ != nullptr ? shared_ : fallback_;
  return image != nullptr ? reinterpret_cast<unsigned char*>(image->data) : nullptr;
}

}  // namespace pavo
