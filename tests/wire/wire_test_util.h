/*
 * Gives the wire tests shared error texts, byte and text conversions that copy every byte
 * unchanged, and a printer for control messages.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "wire/control.h"

namespace pavo {

inline constexpr std::string_view formatError =
    "The data couldn’t be read because it isn’t in the correct format.";
inline constexpr std::string_view keyCountError = "Invalid number of keys found, expected one.";

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Lets failed expectations show a message as its JSON.
inline void PrintTo(const Control& message, std::ostream* out) {
  // Encoding can fail, and the output then falls back to the case name so the message can still be
  // identified.
  Result<Bytes> json = encodeControl(message);
  *out << (json ? textOf(*json) : "<" + std::string(caseName(message)) + ", not encodable>");
}

}  // namespace pavo
