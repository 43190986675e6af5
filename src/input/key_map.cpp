#include "input/key_map.h"

#include <array>

namespace pavo {
namespace {

// evdev codes (linux/input-event-codes.h) by Mac virtual key code; 0 means no key.
// clang-format off
constexpr std::array<std::uint8_t, 128> evdevByMacKey = {
    30,  31,  32,  33,  35,  34,  44,  45,   // 0x00 A S D F H G Z X
    46,  47,  86,  48,  16,  17,  18,  19,   // 0x08 C V ISO-section B Q W E R
    21,  20,  2,   3,   4,   5,   7,   6,    // 0x10 Y T 1 2 3 4 6 5
    13,  10,  8,   12,  9,   11,  27,  24,   // 0x18 = 9 7 - 8 0 ] O
    22,  26,  23,  25,  28,  38,  36,  40,   // 0x20 U [ I P Return L J '
    37,  39,  43,  51,  53,  49,  50,  52,   // 0x28 K ; \ , / N M .
    15,  57,  41,  14,  0,   1,   97,  29,   // 0x30 Tab Space ` Delete - Escape RCommand Command
    42,  58,  56,  29,  54,  100, 97,  0,    // 0x38 Shift Caps Opt Ctrl RShift ROpt RCtrl Fn
    187, 83,  0,   55,  0,   78,  0,   69,   // 0x40 F17 KP. - KP* - KP+ - KPClear
    115, 114, 113, 98,  96,  0,   74,  188,  // 0x48 VolUp VolDown Mute KP/ KPEnter - KP- F18
    189, 117, 82,  79,  80,  81,  75,  76,   // 0x50 F19 KP= KP0 KP1 KP2 KP3 KP4 KP5
    77,  71,  190, 72,  73,  124, 89,  121,  // 0x58 KP6 KP7 F20 KP8 KP9 Yen Underscore KP,
    63,  64,  65,  61,  66,  67,  123, 87,   // 0x60 F5 F6 F7 F3 F8 F9 Eisu F11
    122, 183, 186, 184, 0,   68,  127, 88,   // 0x68 Kana F13 F16 F14 - F10 Menu F12
    0,   185, 110, 102, 104, 111, 62,  107,  // 0x70 - F15 Help Home PageUp ForwardDelete F4 End
    60,  109, 59,  105, 106, 108, 103, 0,    // 0x78 F2 PageDown F1 Left Right Down Up -
};
// clang-format on

constexpr int evdevLeftControl = 29;
constexpr int evdevLeftShift = 42;
constexpr int evdevLeftAlt = 56;
constexpr int evdevLeftMeta = 125;

}  // namespace

std::optional<int> evdevKeyForMacKey(std::uint16_t macKeyCode) {
  if (macKeyCode >= evdevByMacKey.size()) return std::nullopt;
  int evdev = evdevByMacKey[macKeyCode];
  if (evdev == 0) return std::nullopt;
  return evdev;
}

std::vector<int> evdevModifierKeys(std::uint8_t modifiers, CommandKey command) {
  std::vector<int> keys;
  const bool commandIsControl = command == CommandKey::control;
  const std::uint8_t control =
      commandIsControl ? modifierCommand | modifierControl : modifierControl;
  if (modifiers & control) keys.push_back(evdevLeftControl);
  if (!commandIsControl && (modifiers & modifierCommand)) keys.push_back(evdevLeftMeta);
  if (modifiers & modifierShift) keys.push_back(evdevLeftShift);
  if (modifiers & modifierOption) keys.push_back(evdevLeftAlt);
  return keys;
}

}  // namespace pavo
