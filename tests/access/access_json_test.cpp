/*
 * Checks the stored form of an access list: the JSON that encodeAccessList writes, what
 * decodeAccessList takes or refuses, and the trip through a SecretStore. The decoding tests feed
 * handwritten bytes as well as encoded ones, so they also pin the format that stored lists already
 * have. MemoryStore stands in for the vault in the last two tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "access/access_list.h"
#include "wire/base64.h"
#include "wire/pairing.h"

namespace pavo {
namespace {

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

const std::string formatSentence =
    "The data couldn’t be read because it isn’t in the correct format.";

// The id is given in lower case so that the writing test can see it come out in upper case.
Device phone() {
  Device device{*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "Phone", "100.101.102.103",
                Bytes(keyLength, 0xAB)};
  return device;
}

TEST(AccessListJson, EmptyListIsDevicesOnly) {
  Result<Bytes> encoded = encodeAccessList(AccessList{});
  ASSERT_TRUE(encoded);
  // Comparing the exact text shows that an absent earlier key is left out, not written as null.
  EXPECT_EQ(textOf(*encoded), R"({"devices":[]})");
}

TEST(AccessListJson, WritesUpperCaseIdsAndBase64Keys) {
  AccessList list{{phone()}, std::nullopt};
  Result<Bytes> encoded = encodeAccessList(list);
  ASSERT_TRUE(encoded);
  // Parsed rather than compared as text, so the order of members does not matter.
  const auto json = nlohmann::json::parse(textOf(*encoded));
  // One member means that `previousBuild` is not there.
  ASSERT_EQ(json.size(), 1u);
  ASSERT_EQ(json["devices"].size(), 1u);
  const auto& device = json["devices"][0];
  EXPECT_EQ(device["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(device["name"], "Phone");
  EXPECT_EQ(device["address"], "100.101.102.103");
  EXPECT_TRUE(device["key"] == base64Encode(Bytes(keyLength, 0xAB)));
}

TEST(AccessListJson, RoundTripsDevicesAndTheEarlierKey) {
  AccessList list{{phone(), Device{Uuid{}, "Tablet’s", "100.64.0.1", Bytes(keyLength, 0)}},
                  Bytes(keyLength, 0x5A)};
  Result<Bytes> encoded = encodeAccessList(list);
  ASSERT_TRUE(encoded);
  // A round trip alone would still pass if the member were renamed in both directions, yet lists
  // already stored would then lose their key.
  EXPECT_NE(textOf(*encoded).find("\"previousBuild\""), std::string::npos);
  Result<AccessList> decoded = decodeAccessList(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == list);
}

TEST(AccessListJson, Exactly32BytesAreTheEarlierBuildsKeyEvenWhenJson) {
  // The filler in "x" brings this valid JSON to exactly 32 bytes: 14 for the opening and
  // `devices`, 4 for the name "x" and its colon, 13 for the quoted text and 1 for the closing
  // brace. Length must therefore be looked at before content, or this key would be read as an
  // empty list.
  const std::string json32 = R"({"devices":[],"x":"0123456789a"})";
  ASSERT_EQ(json32.size(), keyLength);
  for (const Bytes& stored : {bytesOf(json32), Bytes(keyLength, 0xFF)}) {
    Result<AccessList> decoded = decodeAccessList(stored);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->devices.empty());
    EXPECT_TRUE(decoded->previousBuild == stored);
  }
}

TEST(AccessListJson, RefusesWhatIsNotAStoredList) {
  // The brackets balance, so this is well-formed JSON apart from its nesting; it must end in the
  // ordinary error like the others.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // 33 bytes is one more than a bare key, so that text is read as JSON and fails. The other cases
  // include a missing `devices`, an object in place of the array, a malformed id and an earlier
  // key that is not base64.
  for (const std::string& stored :
       {std::string(33, 'k'), std::string(R"({})"), std::string(R"({"devices":{}})"),
        std::string(R"({"devices":[{"id":"nope","name":"A","address":"100.64.0.1","key":""}]})"),
        std::string(R"({"devices":[],"previousBuild":"not base64"})"), std::string(""), deep}) {
    Result<AccessList> decoded = decodeAccessList(bytesOf(stored));
    // Cuts the printed input short, as the nested one has 20000 characters.
    ASSERT_FALSE(decoded) << stored.substr(0, 40);
    EXPECT_EQ(decoded.error().message, formatSentence);
  }
}

TEST(AccessListJson, StoredListsAreTakenWithoutTheChecksOfAdd) {
  const std::string stored =
      R"({"devices":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"","address":"1.2.3.4",)"
      R"("key":"AA=="}],"unknown":true})";
  Result<AccessList> decoded = decodeAccessList(bytesOf(stored));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->devices.size(), 1u);
  EXPECT_EQ(decoded->devices[0].address, "1.2.3.4");
}

// The vault as a map, to check what reaches the "host" item.
class MemoryStore final : public SecretStore {
 public:
  std::map<std::string, Bytes> items;
  // While set, both read and save return this error and leave `items` untouched.
  std::optional<PavoError> failure;

  Result<std::optional<Bytes>> read(std::string_view account) override {
    if (failure) return *failure;
    auto found = items.find(std::string(account));
    // A missing item is a success that holds no value, which keeps it apart from a failed read.
    if (found == items.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(found->second);
  }
  Result<void> save(std::span<const std::uint8_t> bytes, std::string_view account) override {
    if (failure) return *failure;
    items[std::string(account)] = Bytes(bytes.begin(), bytes.end());
    return {};
  }
};

TEST(AccessListStore, NoItemIsAnEmptyListAndSavesGoToHost) {
  MemoryStore store;
  Result<AccessList> empty = accessListFrom(store.read(hostAccount));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty == AccessList{});

  AccessList list{{phone()}, Bytes(keyLength, 1)};
  ASSERT_TRUE(saveAccessList(store, list));
  // The literal pins the account name: if hostAccount changed, lists saved under "host" would no
  // longer be found.
  ASSERT_EQ(store.items.count("host"), 1u);
  Result<AccessList> back = accessListFrom(store.read(hostAccount));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == list);
}

TEST(AccessListStore, PassesOnTheVaultsSentences) {
  MemoryStore store;
  // The number must reach the message unchanged, sign included.
  store.failure = readFailure(-25308);
  Result<AccessList> read = accessListFrom(store.read(hostAccount));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Couldn’t read Keychain (-25308).");
  // Replaces the read failure, so the save below meets its own error.
  store.failure = saveFailure(4);
  Result<void> saved = saveAccessList(store, AccessList{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Couldn’t save to Keychain (4).");
}

}  // namespace
}  // namespace pavo
