#include "wire/pairing.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "wire/base64.h"
#include "wire/json_fields.h"

namespace pavo {
namespace jsonwire {

template <>
struct Fields<Pairing> {
  static constexpr std::tuple list{field("name", &Pairing::name),
                                   field("address", &Pairing::address),
                                   field("key", &Pairing::key)};
};

}  // namespace jsonwire

namespace {

constexpr std::size_t nameLimit = 128;

static_assert(basicCodePrefix.size() == invitationCodePrefix.size());

PavoError invalidCode() {
  return PavoError{"Scan a valid code from Pavo Host on your Mac."};
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// General category Cf (format) as of Unicode 15.0.
constexpr std::array<CodePointRange, 21> formatCharacters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool isControlOrFormat(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
  return std::any_of(
      formatCharacters.begin(), formatCharacters.end(),
      [c](const CodePointRange& range) { return c >= range.first && c <= range.last; });
}

// The JSON parser has already rejected malformed UTF-8; this only guards the bounds.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) return std::nullopt;
  constexpr std::array<unsigned char, 5> leadMasks{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & leadMasks[length];
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  }
  at += length;
  return c;
}

bool isValidName(std::string_view name) {
  if (name.empty() || name.size() > nameLimit) return false;
  for (std::size_t at = 0; at < name.size();) {
    std::optional<char32_t> c = nextCodePoint(name, at);
    if (!c || isControlOrFormat(*c)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> encodePairing(const Pairing& pairing, std::string_view prefix) {
  Result<Bytes> json = jsonwire::encodeRecord(pairing);
  if (!json) return json.error();
  return std::string(prefix) + base64Encode(*json);
}

Result<Pairing> parsePairingCode(std::string_view code) {
  if (code.size() > pairingCodeLimit) return invalidCode();
  if (!code.starts_with(basicCodePrefix) && !code.starts_with(invitationCodePrefix)) {
    return invalidCode();
  }
  std::optional<Bytes> json = base64Decode(code.substr(basicCodePrefix.size()));
  if (!json) return invalidCode();
  Result<Pairing> pairing = jsonwire::decodeRecord<Pairing>(*json);
  if (!pairing || pairing->key.size() != keyLength || !isTailnetAddress(pairing->address) ||
      !isValidName(pairing->name)) {
    return invalidCode();
  }
  return pairing;
}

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
  if (digits == 0 || part != octets.size() - 1) return false;
  return octets[0] == 100 && octets[1] >= 64 && octets[1] <= 127;
}

Result<Bytes> generateKey() {
  Bytes key(keyLength);
  std::size_t filled = 0;
  while (filled < key.size()) {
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
    difference = static_cast<std::uint8_t>(difference | ((*a)[i] ^ (*b)[i]));
  }
  return difference == 0;
}

}  // namespace pavo
