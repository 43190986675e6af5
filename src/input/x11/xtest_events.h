#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "input/event_sink.h"
#include "wire/pavo_error.h"

typedef struct _XDisplay Display;

namespace pavo {

// Desktop input through the XTest extension, on this object's own X connection. Text goes in
// through spare keycodes that are bound, for a moment, to each character's keysym.
class XTestEvents final : public EventSink {
 public:
  // Connects to the display named by DISPLAY.
  static Result<std::unique_ptr<XTestEvents>> open();
  ~XTestEvents() override;
  XTestEvents(const XTestEvents&) = delete;
  XTestEvents& operator=(const XTestEvents&) = delete;

  bool trusted() override { return xtest_; }
  void movePointer(DisplayPoint point) override;
  void button(int xButton, bool down) override;
  void wheel(int xButton, int clicks) override;
  void key(int xKeycode, bool down) override;
  void typeCluster(std::string_view cluster) override;
  std::optional<DisplayPoint> pointerPosition() override;
  double doubleClickInterval() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct SpareKey {
    int keycode = 0;
    unsigned long keysym = 0;  // 0: unbound
    Clock::time_point usedAt;
  };

  explicit XTestEvents(Display* display);
  void findSpareKeys();
  void typeKeysym(unsigned long keysym);
  SpareKey* keyFor(unsigned long keysym);
  void bind(SpareKey& key, unsigned long keysym);
  void restoreSpareKeys();
  void flush();

  Display* display_;
  bool xtest_ = false;
  std::vector<SpareKey> spareKeys_;
};

}  // namespace pavo
