#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wire/packet.h"

namespace pavo {

// Standard alphabet with '=' padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> data);
// Accepts only the form base64Encode writes: padding required, no white space.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace pavo
