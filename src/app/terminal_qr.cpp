/*
 * Draws text as a QR code in half blocks and works out how large a terminal must be to show it.
 * Each drawn row ends in a newline, which pairScreenSize() depends on: it measures the first line
 * for the width and counts newlines for the height.
 */
#include "app/terminal_qr.h"

#include <qrencode.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <memory>

namespace pavo {
namespace {

// Character cells in one line of the drawing: every half block is one cell, and the colour
// escapes take none.
int cells(std::string_view line) {
  int count = 0;
  bool escape = false;
  for (char cell : line) {
    const auto c = static_cast<unsigned char>(cell);
    // An escape runs from 0x1b to its closing `m`, tested after the count so that it is left out
    // too. UTF-8 continuation bytes add nothing, so the three bytes of "█" count once.
    if (c == 0x1b) escape = true;
    if (!escape) count += (c & 0xc0) != 0x80 ? 1 : 0;
    if (escape && c == 'm') escape = false;
  }
  return count;
}

// Terminal lines `length` cells take at `columns`.
int wrapped(int length, int columns) {
  // Rounds up: the 52-character caption at 40 columns gives (52 + 39) / 40 = 2 lines. Empty text
  // still takes one line.
  return std::max(1, (length + columns - 1) / columns);
}

}  // namespace

Result<std::string> terminalQR(std::string_view text, bool colour) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_L),
      QRcode_free);
  if (!code) return PavoError{"Couldn’t make a QR code of the pairing code."};
  const int width = code->width;
  auto dark = [&](int row, int column) {
    // Modules outside the code are light, which yields the quiet zone and the spare half row at
    // the end: a 21-module code is drawn from row -2, and its 13th line pairs rows 22 and 23.
    if (row < 0 || column < 0 || row >= width || column >= width) return false;
    return (code->data[row * width + column] & 1) != 0;
  };
  std::string out;
  for (int row = -quietZone; row < width + quietZone; row += 2) {
    if (colour) out += "\x1b[30;107m";
    for (int column = -quietZone; column < width + quietZone; ++column) {
      bool top = dark(row, column);
      bool bottom = dark(row + 1, column);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    if (colour) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

std::optional<TerminalSize> terminalSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

TerminalSize pairScreenSize(const std::string& drawing, std::string_view code, int columns) {
  const int width = cells(std::string_view(drawing).substr(0, drawing.find('\n')));
  const int wide = std::max(columns, width);
  const int drawingRows = static_cast<int>(std::count(drawing.begin(), drawing.end(), '\n'));
  // The drawing, the caption, the code, and the countdown line the cursor stays on.
  const int rows = drawingRows + wrapped(static_cast<int>(scanCaption.size()), wide) +
                   wrapped(static_cast<int>(code.size()), wide) + 1;
  return {width, rows};
}

}  // namespace pavo
