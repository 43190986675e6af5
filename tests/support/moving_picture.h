#pragma once

struct _XDisplay;
struct _XGC;

namespace pavo::testing {

// Colour bars and a moving box over the whole root window of $DISPLAY, drawn from a connection
// of its own, so every step is a changed screen for a capture to send.
class MovingPicture {
 public:
  MovingPicture();
  ~MovingPicture();
  MovingPicture(const MovingPicture&) = delete;
  MovingPicture& operator=(const MovingPicture&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Draws the next frame and sends it to the server.
  void step();
  // Waits until the server has drawn everything sent.
  void sync();

 private:
  _XDisplay* display_;
  _XGC* gc_ = nullptr;
  int frame_ = 0;
};

}  // namespace pavo::testing
