/*
 * Fetches the keymap of the seat's keyboard through temporary Wayland objects, and compiles a
 * default one with xkbcommon when none arrives. The listener callbacks write into a `SeatKeymap`
 * on the reader's stack, so events must be dispatched while `readUserKeymap` runs. Two round trips
 * are needed: the first learns whether the seat has a keyboard, the second receives that
 * keyboard's keymap. Either source ends in a NUL that is counted in the string's size.
 */
#include "input/wlroots/user_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>

#include "runtime/unique_fd.h"

namespace pavo {

namespace {

struct SeatKeymap {
  bool keyboard = false;
  std::string text;
};

void capabilities(void* data, wl_seat*, std::uint32_t caps) {
  static_cast<SeatKeymap*>(data)->keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
// The empty handlers have to exist, because libwayland aborts when an event arrives for a listener
// entry that is null.
void seatName(void*, wl_seat*, const char*) {}

// The descriptor belongs to the receiver, so it is closed on every path, even for a format that is
// not read. A size of 1 has room for a terminator alone and is skipped, which leaves `text` empty
// and leads to the default keymap.
void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  const UniqueFd owned(fd);
  auto* seat = static_cast<SeatKeymap*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 1) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      seat->text.assign(static_cast<const char*>(mapped), size);
      munmap(mapped, size);
    }
  }
}
void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

// Null names make xkbcommon take rules, model, layout and options from the environment or its
// built-in defaults. Gives an empty string when the context, the keymap or its text cannot be
// made.
std::string defaultKeymap() {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  if (!context) return {};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
      xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!map) return {};
  // xkbcommon hands over a malloc'ed string, hence `std::free` as the deleter.
  std::unique_ptr<char, decltype(&std::free)> text(
      xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
  if (!text) return {};
  std::string keymapText(text.get());
  keymapText.push_back('\0');
  return keymapText;
}

}  // namespace

std::string readUserKeymap(WaylandConnection& connection) {
  // libwayland keeps the pointer to a listener rather than a copy, so the tables are static.
  static constexpr wl_seat_listener seatListener = {.capabilities = capabilities, .name = seatName};
  static constexpr wl_keyboard_listener keyboardListener = {
      .keymap = keymap,
      .enter = enter,
      .leave = leave,
      .key = key,
      .modifiers = modifiers,
      .repeat_info = repeat,
  };
  SeatKeymap found;
  auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 5));
  if (seat) {
    wl_seat_add_listener(seat, &seatListener, &found);
    connection.roundtrip();
    if (found.keyboard) {
      wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
      // The listener is attached before the round trip, so the keymap event finds its handler when
      // it is dispatched.
      wl_keyboard_add_listener(keyboard, &keyboardListener, &found);
      connection.roundtrip();
      // Release requests tell the compositor to drop its side too, but exist only from certain
      // interface versions; an older object can only be destroyed locally.
      if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
        wl_keyboard_release(keyboard);
      } else {
        wl_keyboard_destroy(keyboard);
      }
    }
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(seat);
    } else {
      wl_seat_destroy(seat);
    }
  }
  if (!found.text.empty()) {
    if (found.text.back() != '\0') found.text.push_back('\0');
    return found.text;
  }
  return defaultKeymap();
}

}  // namespace pavo
