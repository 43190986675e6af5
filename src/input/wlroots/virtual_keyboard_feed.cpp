/*
 * Feeds keys and texts to a virtual keyboard from one queue, so their order holds even while a
 * keymap settles. `key` and `text` append a step and call `pump`, which runs steps from the front
 * until the queue is empty or `readyAt_` lies ahead; then `wakeAt` arranges for `pump` to resume.
 * A text step passes through `pump` twice, first to upload its keymap and then to press its keys
 * and restore the user's. `upload` moves `readyAt_` forward, which is what spaces the steps.
 */
#include "input/wlroots/virtual_keyboard_feed.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include "runtime/main_loop.h"
#include "runtime/unique_fd.h"

namespace pavo {

VirtualKeyboardFeed::VirtualKeyboardFeed(WaylandConnection& connection,
                                         zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat,
                                         std::string userKeymap)
    : connection_(connection),
      userKeymap_(std::move(userKeymap)),
      xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  if (xkb_) {
    keymap_ = xkb_keymap_new_from_string(xkb_, userKeymap_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  // Without a compiled keymap `state_` stays null: keys are still sent, but the modifiers reported
  // are all zero.
  if (keymap_) state_ = xkb_state_new(keymap_);
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  // The new keyboard needs a keymap before its first key, and this upload also starts the first
  // settling wait.
  upload(userKeymap_);
}

VirtualKeyboardFeed::~VirtualKeyboardFeed() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

// Sends the depressed, latched and locked modifiers and the effective layout, skipping the request
// when nothing changed since the last send. `force` is for when the compositor's view no longer
// matches `sentModifiers_`.
void VirtualKeyboardFeed::sendModifiers(bool force) {
  std::uint32_t current[4] = {};
  if (state_) {
    current[0] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED);
    current[1] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED);
    current[2] = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED);
    current[3] = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  }
  if (!force && std::equal(current, current + 4, sentModifiers_)) return;
  std::copy(current, current + 4, sentModifiers_);
  zwp_virtual_keyboard_v1_modifiers(keyboard_, current[0], current[1], current[2], current[3]);
}

std::uint32_t VirtualKeyboardFeed::now() const {
  // Protocol times are 32-bit milliseconds, so the value wraps to 0 after about 49.7 days of
  // uptime.
  return std::uint32_t(std::uint64_t(systemUptime() * 1000) & 0xffffffffu);
}

void VirtualKeyboardFeed::upload(const std::string& keymap) {
  UniqueFd fd(memfd_create("pavo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return;
  if (write(fd.get(), keymap.data(), keymap.size()) == ssize_t(keymap.size())) {
    // Sealing fixes the size and contents, so the compositor can map the file without it shrinking
    // or changing underneath. libwayland duplicates the descriptor when it queues the request, so
    // `fd` may close on return.
    fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                   std::uint32_t(keymap.size()));
    ++uploads_;
  }
  readyAt_ = systemUptime() + settle;
}

void VirtualKeyboardFeed::key(std::uint32_t evdevCode, bool down) {
  Step step;
  step.code = evdevCode;
  step.down = down;
  steps_.push_back(std::move(step));
  pump();
}

void VirtualKeyboardFeed::text(std::string_view utf8) {
  // Joins the last step only if that is a text whose keymap has not gone out, since an uploaded
  // keymap cannot gain keys. A refused `add` leaves that step as it was and the text gets its own;
  // a text with more than 240 distinct characters is not queued.
  if (steps_.empty() || !steps_.back().isText || steps_.back().uploaded ||
      !steps_.back().keymap.add(utf8)) {
    Step step;
    step.isText = true;
    if (!step.keymap.add(utf8)) return;
    steps_.push_back(std::move(step));
  }
  pump();
}

void VirtualKeyboardFeed::wakeAt(double time) {
  // One timer is enough: if `readyAt_` has moved on when it fires, `pump` sees that and sets
  // another.
  if (wakePending_) return;
  wakePending_ = true;
  std::weak_ptr<char> alive = alive_;
  connection_.postAfter(std::max(0.0, time - systemUptime()), [this, alive] {
    // `alive_` dies with the feed, so a timer that fires afterwards returns before touching
    // `this`.
    if (alive.expired()) return;
    wakePending_ = false;
    pump();
  });
}

void VirtualKeyboardFeed::pump() {
  while (!steps_.empty()) {
    if (systemUptime() < readyAt_) return wakeAt(readyAt_);
    Step& step = steps_.front();
    if (!step.isText) {
      zwp_virtual_keyboard_v1_key(
          keyboard_, now(), step.code,
          step.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      if (state_)
        xkb_state_update_key(state_, step.code + 8, step.down ? XKB_KEY_DOWN : XKB_KEY_UP);
      sendModifiers(false);
      steps_.pop_front();
      continue;
    }
    // A text made only of characters without a key costs no upload and no wait.
    if (step.keymap.empty()) {
      steps_.pop_front();
      continue;
    }
    if (!step.uploaded) {
      step.uploaded = true;
      upload(step.keymap.text());
      // The text's keys type as they are, whatever modifiers the user holds.
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
      // Goes round to the time check, which holds the presses back until the new keymap has
      // settled. Later texts now start a step of their own.
      continue;
    }
    for (std::uint32_t code : step.keymap.presses()) {
      zwp_virtual_keyboard_v1_key(keyboard_, now(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(keyboard_, now(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    steps_.pop_front();
    upload(userKeymap_);
    // The zeros sent for the text bypassed `sentModifiers_`. With Shift held throughout, the
    // comparison would find no change and leave Shift off in the compositor, so the send is
    // forced.
    sendModifiers(true);
  }
  wl_display_flush(connection_.display());
}

}  // namespace pavo
