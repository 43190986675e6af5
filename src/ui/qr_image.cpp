/*
 * Encodes the text with libqrencode and paints each dark module as a block of black pixels on a
 * white image.
 */
#include "ui/qr_image.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace pavo::ui {
namespace {

constexpr int pixelsPerModule = 8;
constexpr int margin = 1;

}  // namespace

std::optional<QImage> qrImage(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The smart pointer releases the code with the library's own function on both ways out. Version
  // 0 lets the library pick the smallest symbol that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return std::nullopt;
  int modules = code->width;
  // The margin counts on both sides: 21 modules give (21 + 2) * 8 = 184 pixels.
  int side = (modules + 2 * margin) * pixelsPerModule;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // The low bit of each module says dark.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      int left = (x + margin) * pixelsPerModule;
      int top = (y + margin) * pixelsPerModule;
      for (int row = top; row < top + pixelsPerModule; ++row) {
        // RGB32 stores one QRgb per pixel, so after the cast the line is indexed by pixel, not by
        // byte.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        std::fill(line + left, line + left + pixelsPerModule, qRgb(0, 0, 0));
      }
    }
  }
  return image;
}

}  // namespace pavo::ui
