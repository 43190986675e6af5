/*
 * Encodes the text with libqrencode and draws two rows of modules per line of output. The dark()
 * helper answers for coordinates outside the symbol too, so the drawing loop needs no special case
 * for the quiet zone.
 */
#include "app/terminal_qr.h"

#include <qrencode.h>

#include <memory>

namespace pavo {

Result<std::string> terminalQR(std::string_view text, bool colour) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return PavoError{"Couldn’t make a QR code of the pairing code."};
  const int width = code->width;
  auto dark = [&](int row, int column) {
    if (row < 0 || column < 0 || row >= width || column >= width) return false;
    return (code->data[row * width + column] & 1) != 0;
  };
  std::string out;
  // A symbol 21 modules wide gives 29 rows with its quiet zone, from -4 to 24, and so 15 lines;
  // the last line's lower half is row 25, which counts as light.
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

}  // namespace pavo
