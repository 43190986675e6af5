#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "input/event_sink.h"
#include "wire/pavo_error.h"

typedef struct _XDisplay Display;

namespace pavo {

class XConnection;

// Desktop input through the XTest extension, on this object's own X connection. Text goes in
// through spare keycodes that are bound, for a moment, to each character's keysym. After the
// server is lost every call does nothing and `connection` fails, until `trusted` (which
// MacInput asks before each control) connects again: so one control never lands half on the
// old server and half on a new one.
class XTestEvents final : public EventSink {
 public:
  // Connects to the display named by DISPLAY.
  static Result<std::unique_ptr<XTestEvents>> open();
  ~XTestEvents() override;
  XTestEvents(const XTestEvents&) = delete;
  XTestEvents& operator=(const XTestEvents&) = delete;

  bool trusted() override;
  void movePointer(DisplayPoint point) override;
  void button(int evdevButton, bool down) override;
  void wheel(WheelDirection direction, int clicks) override;
  void key(int evdevKey, bool down) override;
  void typeCluster(std::string_view cluster) override;
  std::optional<DisplayPoint> pointerPosition() override;
  double doubleClickInterval() override;
  Result<void> connection() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct SpareKey {
    int keycode = 0;
    unsigned long keysym = 0;  // 0: unbound
    Clock::time_point usedAt;
  };

  explicit XTestEvents(std::unique_ptr<XConnection> connection);
  void attach(std::unique_ptr<XConnection> connection);
  // The live display, or null after a loss.
  Display* display() const;
  void findSpareKeys();
  void typeKeysym(unsigned long keysym);
  SpareKey* keyFor(unsigned long keysym);
  void bind(SpareKey& key, unsigned long keysym);
  void restoreSpareKeys();
  void flush();

  std::unique_ptr<XConnection> connection_;
  bool xtest_ = false;
  std::vector<SpareKey> spareKeys_;
};

}  // namespace pavo
