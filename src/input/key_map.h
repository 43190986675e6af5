#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pavo {

// Modifier bits of a `key` control.
inline constexpr std::uint8_t modifierCommand = 0x01;
inline constexpr std::uint8_t modifierShift = 0x02;
inline constexpr std::uint8_t modifierOption = 0x04;
inline constexpr std::uint8_t modifierControl = 0x08;

// The evdev code ("pc105" keyboard) of the key at the position of a Mac virtual key code; none
// for codes without such a key (Fn, unused codes, anything above 127).
std::optional<int> evdevKeyForMacKey(std::uint16_t macKeyCode);

// Which key the Mac's Command stands for: Control, the Linux desktop's shortcut key, for what
// the viewer types; Super for a shortcut the host presses itself under a name that says Super.
enum class CommandKey { control, super };

// The evdev codes of the modifier keys to hold around a key, in pressing order. Command gives
// `command`'s key, Control gives Control, Option gives Alt; bits 4 to 7 are ignored.
std::vector<int> evdevModifierKeys(std::uint8_t modifiers,
                                   CommandKey command = CommandKey::control);

}  // namespace pavo
