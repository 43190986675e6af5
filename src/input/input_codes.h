#pragma once

namespace pavo {

// The codes MacInput hands every event sink are Linux evdev codes (linux/input-event-codes.h):
// Wayland compositors take them as they are, an X server adds its keycode offset.
inline constexpr int evdevButtonLeft = 0x110;    // BTN_LEFT
inline constexpr int evdevButtonRight = 0x111;   // BTN_RIGHT
inline constexpr int evdevButtonMiddle = 0x112;  // BTN_MIDDLE

// Which way one wheel click turns the content under the pointer, as the Mac names it.
enum class WheelDirection { up, down, left, right };

}  // namespace pavo
