#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

inline constexpr std::size_t keyLength = 32;

// What a pairing code carries.
struct Pairing {
  std::string name;
  std::string address;
  Bytes key;
  bool operator==(const Pairing&) const = default;
};

inline constexpr std::string_view basicCodePrefix = "pavo1.";
inline constexpr std::string_view invitationCodePrefix = "pavo2.";
inline constexpr std::size_t pairingCodeLimit = 1024;

// The basic encoder writes "pavo1."; the host shows codes with "pavo2.".
Result<std::string> encodePairing(const Pairing& pairing,
                                  std::string_view prefix = basicCodePrefix);
// Every failure: "Scan a valid code from Pavo Host on your Mac.".
Result<Pairing> parsePairingCode(std::string_view code);

// Canonical dotted IPv4 inside 100.64.0.0/10.
bool isTailnetAddress(std::string_view text);

// 32 bytes from the system's secure random source, or "Couldn’t generate a secure pairing key.".
Result<Bytes> generateKey();

// Constant-time comparison; absent keys are equal to each other only.
bool keysEqual(const std::optional<Bytes>& a, const std::optional<Bytes>& b);

}  // namespace pavo
