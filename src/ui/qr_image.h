#pragma once

#include <QImage>
#include <optional>
#include <string_view>

namespace pavo::ui {

// `text` as a QR code at error correction level M, 8 pixels per module, dark on white with a
// one-module margin; none when it cannot be encoded.
std::optional<QImage> qrImage(std::string_view text);

}  // namespace pavo::ui
