#pragma once

#include <memory>

#include "video/linux/frame_converter.h"

struct _XDisplay;
struct _XImage;

namespace pavo {

// An image of one size that the X server fills with a rectangle of the root window: a shared
// memory segment where XShm is usable, else a fresh GetImage reply per read. The pixels stay
// valid until the next read; the owner may draw into them.
class X11ShmImage {
 public:
  X11ShmImage(_XDisplay* display, int width, int height);
  ~X11ShmImage();
  X11ShmImage(const X11ShmImage&) = delete;
  X11ShmImage& operator=(const X11ShmImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Reads the root window from (`left`, `top`); false when the server refused (the rectangle
  // no longer lies inside the screen) or is gone. With shared memory only `rows` of the image
  // are read again and the others kept; without it the whole image is.
  bool read(int left, int top, RowSpan rows);
  // The pixels of the last successful read.
  BgraPicture picture() const;
  // The same pixels, writable (`picture().stride` bytes per row).
  unsigned char* pixels();

 private:
  void attach();
  void release();
  bool readRows(int left, int top, RowSpan rows);

  _XDisplay* display_;
  int width_;
  int height_;
  struct Segment;
  std::unique_ptr<Segment> segment_;
  _XImage* shared_ = nullptr;    // over the segment
  _XImage* fallback_ = nullptr;  // the last GetImage reply
};

}  // namespace pavo
