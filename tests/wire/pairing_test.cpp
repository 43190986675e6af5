/*
 * Checks pairing codes from both ends, along with the address and key functions they rely on. A
 * code is a prefix followed by the base64 of a JSON record holding name, address and key. The
 * helpers build such codes without encodePairing: pairingJson turns a Pairing into the record and
 * codeOf wraps it, so a test can alter the record in between and still hand parsePairingCode a
 * well-formed envelope. Rejected codes go through expectRejected, which requires the same message
 * whatever the cause.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wire/base64.h"
#include "wire/pairing.h"
#include "wire_test_util.h"

namespace pavo {
namespace {

using nlohmann::json;

constexpr std::string_view invalidCode = "Scan a valid code from Pavo Host on your Mac.";

// Since 37 is odd, the first 256 bytes all differ, so a shifted or reordered key would be noticed.
// A shorter key is a prefix of a longer one, which the comparison test at the end relies on.
Bytes keyOf(std::size_t length) {
  Bytes key(length);
  for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 1);
  return key;
}

const Pairing studio{"Studio Mac", "100.101.102.103", keyOf(keyLength)};

json pairingJson(const Pairing& pairing) {
  return {{"name", pairing.name}, {"address", pairing.address}, {"key", base64Encode(pairing.key)}};
}

// The default prefix here is the invitation one, while encodePairing defaults to the basic one.
std::string codeOf(const json& document, std::string_view prefix = invitationCodePrefix) {
  return std::string(prefix) + base64Encode(bytesOf(document.dump()));
}

void expectRejected(const std::string& code) {
  Result<Pairing> parsed = parsePairingCode(code);
  // ASSERT needs a function returning void and leaves only this helper, so error() is never read
  // from a success and the caller's loop still goes on to its next code.
  ASSERT_FALSE(parsed.has_value()) << code;
  EXPECT_EQ(parsed.error().message, invalidCode) << code;
}

TEST(PairingCode, RoundTripsWithEitherPrefix) {
  for (std::string_view prefix : {basicCodePrefix, invitationCodePrefix}) {
    Result<std::string> code = encodePairing(studio, prefix);
    ASSERT_TRUE(code.has_value());
    // Must hold before the substr below, which drops the prefix by length alone and throws if the
    // code is shorter than that.
    ASSERT_TRUE(code->starts_with(prefix));
    std::optional<Bytes> payload = base64Decode(code->substr(prefix.size()));
    ASSERT_TRUE(payload.has_value());
    // Comparing parsed JSON rather than text leaves member order and spacing free to change.
    EXPECT_EQ(json::parse(textOf(*payload)), pairingJson(studio));

    Result<Pairing> parsed = parsePairingCode(*code);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, studio);
  }
  Result<std::string> basic = encodePairing(studio);
  ASSERT_TRUE(basic.has_value());
  EXPECT_TRUE(basic->starts_with("pavo1."));
}

TEST(PairingCode, IgnoresUnknownMembers) {
  json document = pairingJson(studio);
  document["version"] = 2;
  Result<Pairing> parsed = parsePairingCode(codeOf(document));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, studio);
}

TEST(PairingCode, RejectsCodesOfTheWrongShape) {
  const std::string payload = base64Encode(bytesOf(pairingJson(studio).dump()));
  // The studio record dumps to 102 bytes, a multiple of three, so its base64 has no padding. The
  // extra space, which JSON allows, makes 103 bytes and forces two '=' signs for the case that
  // cuts them off.
  const std::string unpadded = "pavo2." + base64Encode(bytesOf(pairingJson(studio).dump() + " "));
  ASSERT_EQ(unpadded.back(), '=');
  // The cases cover wrong prefixes, an empty code or payload, missing padding, stray whitespace
  // inside or around the code, and sound base64 whose JSON is cut short or is an array instead of
  // an object.
  const std::vector<std::string> codes = {
      "PAVO2." + payload,
      "Pavo1." + payload,
      "pavo3." + payload,
      "pavo2" + payload,
      payload,
      "",
      "pavo2.",
      unpadded.substr(0, unpadded.find('=')),
      "pavo2." + payload.substr(0, 40) + "\n" + payload.substr(40),
      "pavo2." + payload + "\n",
      " pavo2." + payload,
      "pavo2." + base64Encode(bytesOf("{\"name\":")),
      "pavo2." + base64Encode(bytesOf("[" + pairingJson(studio).dump() + "]")),
  };
  for (const std::string& code : codes) expectRejected(code);
}

TEST(PairingCode, RejectsRecordsThatBreakTheRules) {
  std::vector<json> documents;
  // A member set to null must fail just as an absent one does, so each gets both variants.
  for (const char* member : {"name", "address", "key"}) {
    json missing = pairingJson(studio);
    missing.erase(member);
    documents.push_back(missing);
    json null = pairingJson(studio);
    null[member] = nullptr;
    documents.push_back(null);
  }
  // An empty key and the lengths one below and one above the required 32 bytes.
  for (std::size_t length : {0u, 31u, 33u}) {
    documents.push_back(pairingJson({studio.name, studio.address, keyOf(length)}));
  }
  json notBase64 = pairingJson(studio);
  // The base64 of 32 bytes has 44 characters ending in one '='. Keeping 43 drops only that sign,
  // so the key inside the record must be strict base64 too.
  notBase64["key"] = notBase64["key"].get<std::string>().substr(0, 43);
  documents.push_back(notBase64);
  json numberName = pairingJson(studio);
  numberName["name"] = 7;
  documents.push_back(numberName);
  // The first /16 past the accepted range, whose second number stops at 127.
  documents.push_back(pairingJson({studio.name, "100.128.0.1", studio.key}));
  for (const json& document : documents) expectRejected(codeOf(document));
}

// Base64 comes in groups of four, so the valid codes nearest the 1024-byte limit have 1022 and
// 1026 bytes.
TEST(PairingCode, RejectsCodesLongerThanTheLimit) {
  auto codeWithLength = [](std::size_t length) {
    json document = pairingJson(studio);
    document["padding"] = "";
    // Every four characters after the prefix carry three bytes of JSON: for 1022 that is 1016 / 4
    // * 3 = 762 bytes. The empty padding member is added first so that dump() already counts its
    // name and quotes, leaving 762 - 115 = 647 bytes to fill with 'x'. The parser ignores the
    // unknown member, so only the length can matter.
    std::size_t jsonLength = (length - invitationCodePrefix.size()) / 4 * 3;
    document["padding"] = std::string(jsonLength - document.dump().size(), 'x');
    return codeOf(document);
  };
  const std::string fits = codeWithLength(1022);
  ASSERT_EQ(fits.size(), 1022u);
  EXPECT_TRUE(parsePairingCode(fits).has_value());
  const std::string tooLong = codeWithLength(1026);
  ASSERT_EQ(tooLong.size(), 1026u);
  expectRejected(tooLong);
  expectRejected(fits + "AAAA");
}

TEST(PairingCode, AcceptsNamesOfOneTo128BytesWithoutControlOrFormatCharacters) {
  // The limit counts bytes, not characters: 64 two-byte letters fill all 128.
  const std::vector<std::string> accepted = {
      "M",
      std::string(128, 'a'),
      [] {
        std::string name;
        for (int i = 0; i < 64; ++i) name += "é";
        return name;
      }(),
      "Ana’s Mac 😀",
      "Hair\u200Aspace",    // Zs, just below the Cf range from U+200B
      "Unassigned \u2065",  // not a format character, though between two Cf ranges
      "No\u00A0break",
  };
  for (const std::string& name : accepted) {
    Result<Pairing> parsed =
        parsePairingCode(codeOf(pairingJson({name, studio.address, studio.key})));
    ASSERT_TRUE(parsed.has_value()) << name;
    EXPECT_EQ(parsed->name, name);
  }
}

TEST(PairingCode, RejectsEmptyLongAndControlOrFormatNames) {
  // The 127 letters plus "é" are 128 characters but 129 bytes. "Nul\0l" needs its explicit length,
  // as the string would otherwise end at the NUL. The last entries lie above U+FFFF, so the check
  // has to decode four-byte UTF-8 sequences as well.
  const std::vector<std::string> rejected = {
      "",
      std::string(129, 'a'),
      std::string(127, 'a') + "é",
      std::string("Nul\0l", 5),
      "Tab\there",
      "Line\nfeed",
      "Del\x7f",
      "Next\u0085line",
      "C1\u009F",
      "Soft\u00ADhyphen",
      "Arabic\u061Cmark",
      "Zero\u200Bwidth",
      "Joi\u200Dner",
      "Isolate\u2066",
      "Bom\uFEFF",
      "Kaithi\U000110BD",
      "Hieroglyph\U00013439",  // added to Cf in Unicode 15
      "Tag\U000E0041",
      "Cancel\U000E007F",
  };
  for (const std::string& name : rejected) {
    // The code printed on failure is base64, so the trace adds the name in readable form.
    SCOPED_TRACE(::testing::PrintToString(name));
    expectRejected(codeOf(pairingJson({name, studio.address, studio.key})));
  }
}

TEST(TailnetAddress, AcceptsOnlyCanonicalAddressesIn100Point64Slash10) {
  // The /10 fixes the top two bits of the second number, giving 64 to 127. Both ends of the block
  // count as valid.
  for (const char* text :
       {"100.64.0.1", "100.127.255.254", "100.64.0.0", "100.101.102.103", "100.127.255.255"}) {
    EXPECT_TRUE(isTailnetAddress(text)) << text;
  }
  // Besides neighbours of the range, these are spellings that a lenient parser might take for a
  // valid address, such as leading zeros, signs, hex or surrounding whitespace.
  for (const char* text : {"100.63.255.255",
                           "100.128.0.1",
                           "10.0.0.1",
                           "100.064.0.1",
                           "100.64.1",
                           " 100.64.0.1",
                           "100.64.0.1 ",
                           "100.64.0.1.",
                           ".100.64.0.1",
                           "100.64..1",
                           "100.64.0.256",
                           "100.64.0.01",
                           "100.64.0.00",
                           "1000.64.0.1",
                           "0100.64.0.1",
                           "100.64.0.1.5",
                           "100.64.0.1/10",
                           "",
                           "...",
                           "100.64.0.-1",
                           "100.64.0.+1",
                           "0x64.64.0.1",
                           "100.64.0.1\n",
                           "::ffff:100.64.0.1"}) {
    EXPECT_FALSE(isTailnetAddress(text)) << text;
  }
}

TEST(PairingKey, GeneratesFreshKeysOfThirtyTwoBytes) {
  Result<Bytes> first = generateKey();
  Result<Bytes> second = generateKey();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), keyLength);
  EXPECT_EQ(second->size(), keyLength);
  // Two random 32-byte keys practically never match, so equality here would mean a fixed or
  // repeated result.
  EXPECT_NE(*first, *second);
}

TEST(PairingKey, ComparesPresentKeysByContentAndAbsentOnesAsEqual) {
  const Bytes key = keyOf(keyLength);
  Bytes lastDiffers = key;
  // Flips one bit in the final byte, so a comparison that stops early would wrongly report a
  // match.
  lastDiffers.back() ^= 1;
  const std::optional<Bytes> none;
  EXPECT_TRUE(keysEqual(none, none));
  EXPECT_FALSE(keysEqual(key, none));
  EXPECT_FALSE(keysEqual(none, key));
  EXPECT_TRUE(keysEqual(key, Bytes(key)));
  EXPECT_FALSE(keysEqual(key, lastDiffers));
  // The 31-byte key equals the start of the full one, so the lengths must be compared too.
  EXPECT_FALSE(keysEqual(key, keyOf(keyLength - 1)));
  EXPECT_TRUE(keysEqual(Bytes{}, Bytes{}));
  // An empty key that is present is still different from an absent key.
  EXPECT_FALSE(keysEqual(Bytes{}, none));
}

}  // namespace
}  // namespace pavo
