#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/pavo_error.h"

namespace pavo {

// `text` as a QR code for a terminal: Unicode half blocks, two modules a character cell
// vertically, "█" dark. Level L in the smallest version that holds the text, and a quiet zone
// of 2 modules: a code read off a lit screen has no stains or folds to repair, so larger modules
// help a phone's camera more than more redundancy does, and phone readers find a code with a
// 2-module margin (with `colour`, the white margin stands out against any terminal colour).
// `colour` paints it black on white, so a camera reads it on a dark terminal too.
Result<std::string> terminalQR(std::string_view text, bool colour);

inline constexpr int quietZone = 2;

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The size of the terminal at `fd`; none when it is not a terminal or does not say.
std::optional<TerminalSize> terminalSize(int fd);

// The terminal `pair` needs to show `drawing` with its caption, the code and the countdown
// without scrolling, when it is `columns` wide (the code's text wraps).
TerminalSize pairScreenSize(const std::string& drawing, std::string_view code, int columns);

// "Scan this code …:", the line between the drawing and the code.
inline constexpr std::string_view scanCaption =
    "Scan this code with Pavo Control, or enter it there:";

}  // namespace pavo
