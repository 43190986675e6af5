/*
 * Stands in for the window system beneath MacInput: posted events become short texts such as "key
 * down 28", kept in order until take() hands them over and empties the list. Tests set the public
 * fields to choose the answers about trust, pointer, double-click interval and pixel scrolling.
 * Recording does not depend on isTrusted, so an event posted without trust would show up.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/event_sink.h"

namespace pavo::testing {

// Records what MacInput posts, one readable line per event.
class FakeEventSink final : public EventSink {
 public:
  bool isTrusted = true;
  std::optional<DisplayPoint> pointer;
  double interval = 0.4;
  bool byPixel = false;
  std::vector<std::string> events;

  bool trusted() override { return isTrusted; }
  // A move to where the pointer already is changes nothing, so it is not recorded.
  void movePointer(DisplayPoint point) override {
    // An unset pointer equals no point, so the first move is recorded even when it goes to 0,0.
    if (pointer == point) return;
    pointer = point;
    events.push_back("move " + number(point.x) + "," + number(point.y));
  }
  void button(int evdevButton, bool down) override {
    const std::string name = evdevButton == evdevButtonLeft    ? "left"
                             : evdevButton == evdevButtonRight ? "right"
                                                               : std::to_string(evdevButton);
    events.push_back((down ? "down " : "up ") + name);
  }
  void wheel(WheelDirection direction, int clicks) override {
    // Indexed by the enumerator's value, so the order here must match WheelDirection.
    static constexpr const char* names[] = {"up", "down", "left", "right"};
    events.push_back(std::string("wheel ") + names[static_cast<int>(direction)] + " " +
                     std::to_string(clicks));
  }
  bool scrollsByPixel() override { return byPixel; }
  void scrollPixels(std::int32_t up, std::int32_t left) override {
    events.push_back("pixels " + std::to_string(up) + "," + std::to_string(left));
  }
  void key(int evdevKey, bool down) override {
    events.push_back((down ? "key down " : "key up ") + std::to_string(evdevKey));
  }
  void typeCluster(std::string_view cluster) override {
    events.push_back("type " + std::string(cluster));
  }
  std::optional<DisplayPoint> pointerPosition() override { return pointer; }
  double doubleClickInterval() override { return interval; }

  // The events since the last call.
  std::vector<std::string> take() { return std::exchange(events, {}); }

 private:
  static std::string number(double value) {
    // std::to_string gives six decimals: "12.500000" is cut to "12.5", and "640.000000" to "640."
    // and then "640".
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
};

}  // namespace pavo::testing
