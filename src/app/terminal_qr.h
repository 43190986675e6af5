#pragma once

#include <string>
#include <string_view>

#include "wire/pavo_error.h"

namespace pavo {

// `text` as a QR code (level M) for a terminal: Unicode half blocks, two modules a character
// cell vertically, a quiet zone of 4 modules, "█" dark. `colour` paints it black on white,
// so a camera reads it on a dark terminal too.
Result<std::string> terminalQR(std::string_view text, bool colour);

inline constexpr int quietZone = 4;

}  // namespace pavo
