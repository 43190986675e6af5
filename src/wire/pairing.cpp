/*
 * Turns a Pairing into a text code, a prefix followed by base64 of a JSON record, and back.
 * Reading undoes the layers in order and then checks the key length, address and name, so a
 * Pairing from parsePairingCode meets all three rules; encodePairing does not check them. The key
 * helpers create a key and compare two optional ones.
 */
#include "wire/pairing.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "wire/base64.h"
#include "wire/display_name.h"
#include "wire/json_fields.h"

namespace pavo {
namespace jsonwire {

template <>
struct Fields<Pairing> {
  // These names are the JSON keys in the code. None of the members is optional, so a record that
  // lacks one fails to read.
  static constexpr std::tuple list{field("name", &Pairing::name),
                                   field("address", &Pairing::address),
                                   field("key", &Pairing::key)};
};

}  // namespace jsonwire

namespace {

constexpr std::size_t nameLimit = 128;

// parsePairingCode strips the length of the basic prefix whichever prefix matched, so the two must
// stay equally long.
static_assert(basicCodePrefix.size() == invitationCodePrefix.size());

PavoError invalidCode() {
  return PavoError{"Scan a valid code from Pavo Host on your Mac."};
}

}  // namespace

Result<std::string> encodePairing(const Pairing& pairing, std::string_view prefix) {
  Result<Bytes> json = jsonwire::encodeRecord(pairing);
  if (!json) return json.error();
  return std::string(prefix) + base64Encode(*json);
}

Result<Pairing> parsePairingCode(std::string_view code) {
  // Checked before decoding, so an oversized text costs no base64 or JSON work.
  if (code.size() > pairingCodeLimit) return invalidCode();
  if (!code.starts_with(basicCodePrefix) && !code.starts_with(invitationCodePrefix)) {
    return invalidCode();
  }
  std::optional<Bytes> json = base64Decode(code.substr(basicCodePrefix.size()));
  if (!json) return invalidCode();
  Result<Pairing> pairing = jsonwire::decodeRecord<Pairing>(*json);
  // The result is tested first because the later conditions look inside it.
  if (!pairing || pairing->key.size() != keyLength || !isTailnetAddress(pairing->address) ||
      !isValidDisplayName(pairing->name, nameLimit)) {
    return invalidCode();
  }
  return pairing;
}

// Reads the text in one pass, with `part` as the current octet and `digits` as its length so far.
// "0" is a valid octet, but "064" fails at its second digit because the value is still 0.
bool isTailnetAddress(std::string_view text) {
  std::array<unsigned, 4> octets{};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || part == octets.size() - 1) return false;
      ++part;
      digits = 0;
      continue;
    }
    // Only the canonical form counts: no leading zeros, at most three digits.
    if (c < '0' || c > '9' || (digits > 0 && octets[part] == 0) || ++digits > 3) return false;
    octets[part] = octets[part] * 10 + static_cast<unsigned>(c - '0');
    if (octets[part] > 255) return false;
  }
  // No dot follows the last octet, so it is checked here: "100.64.0." ends with no digits,
  // "100.64.0" with too few parts.
  if (digits == 0 || part != octets.size() - 1) return false;
  // The /10 fixes the first octet and the top two bits of the second, which leaves 64 to 127.
  return octets[0] == 100 && octets[1] >= 64 && octets[1] <= 127;
}

Result<Bytes> generateKey() {
  Bytes key(keyLength);
  std::size_t filled = 0;
  while (filled < key.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `filled`.
    ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PavoError{"Couldn’t generate a secure pairing key."};
    filled += static_cast<std::size_t>(got);
  }
  return key;
}

bool keysEqual(const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  // Every byte is visited whatever the content, so timing says nothing about the key.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a->size(); ++i) {
    // A differing bit survives the XOR and the OR never clears it, so zero at the end means that
    // every pair matched.
    difference = static_cast<std::uint8_t>(difference | ((*a)[i] ^ (*b)[i]));
  }
  return difference == 0;
}

}  // namespace pavo
