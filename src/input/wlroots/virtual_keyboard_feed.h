#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "input/wlroots/text_keymap.h"
#include "wayland/wayland_connection.h"

struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace pavo {

// A virtual keyboard on the seat, fed in order on the connection's thread. Keys go by evdev code
// through the user's own keymap; wlroots leaves a virtual keyboard's modifiers to its client, so
// the feed follows them in an XKB state of that keymap and sends them as they change. Text goes
// through a keymap uploaded for it (`TextKeymap`): the keys are pressed and the user's keymap is
// uploaded again at once, so the layout is never left changed. The compositor loses the first key
// after an upload, so every upload is followed by `settle` seconds before the next key; the feed
// waits on a timer of the connection's, never blocking. Texts queued back to back while the feed
// waits share one upload.
class VirtualKeyboardFeed {
 public:
  static constexpr double settle = 0.02;

  // Connection thread only, like every call: `manager` and `seat` stay the caller's.
  VirtualKeyboardFeed(WaylandConnection& connection, zwp_virtual_keyboard_manager_v1* manager,
                      wl_seat* seat, std::string userKeymap);
  ~VirtualKeyboardFeed();
  VirtualKeyboardFeed(const VirtualKeyboardFeed&) = delete;
  VirtualKeyboardFeed& operator=(const VirtualKeyboardFeed&) = delete;

  void key(std::uint32_t evdevCode, bool down);
  void text(std::string_view utf8);
  // Keymap uploads so far (the user's included).
  int uploads() const { return uploads_; }

 private:
  struct Step {
    bool isText = false;
    std::uint32_t code = 0;
    bool down = false;
    TextKeymap keymap;
    bool uploaded = false;
  };

  void upload(const std::string& keymap);
  void sendModifiers(bool force);
  void pump();
  void wakeAt(double time);
  std::uint32_t now() const;

  WaylandConnection& connection_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::string userKeymap_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;  // the user keymap's, as our keys left it
  std::uint32_t sentModifiers_[4] = {};
  std::deque<Step> steps_;
  double readyAt_ = 0;
  bool wakePending_ = false;
  int uploads_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace pavo
