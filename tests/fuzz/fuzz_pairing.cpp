/*
 * Parses fuzzer bytes as a pairing code and aborts when an accepted pairing is lost in
 * re-encoding.
 */
#include <cstdlib>
#include <string_view>

#include "wire/pairing.h"

// An accepted code must come back equal after encoding, with either prefix.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length must be passed, as fuzzer input has no terminating null.
  std::string_view code(reinterpret_cast<const char*>(data), size);
  pavo::Result<pavo::Pairing> pairing = pavo::parsePairingCode(code);
  if (!pairing) return 0;
  for (std::string_view prefix : {pavo::basicCodePrefix, pavo::invitationCodePrefix}) {
    pavo::Result<std::string> encoded = pavo::encodePairing(*pairing, prefix);
    if (!encoded) std::abort();
    pavo::Result<pavo::Pairing> again = pavo::parsePairingCode(*encoded);
    // Compares pairings, not text, because the input's prefix may differ.
    if (!again || !(*again == *pairing)) std::abort();
  }
  return 0;
}
