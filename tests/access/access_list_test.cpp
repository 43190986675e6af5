/*
 * Checks how an AccessList admits, replaces, looks up and drops devices. Each test starts from an
 * empty list and mostly fills it through add, whose Result is tested for success or for an exact
 * error sentence. Refusals are also compared with a copy of the list taken beforehand, so a
 * half-applied change would show. Lookups go through key, which takes the address as text and
 * answers with an optional key.
 */
#include "access/access_list.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_key.h"
#include "wire/pairing.h"

namespace pavo {
namespace {

using testing::keyOf;

// Gives addresses apart from the 100.64.0.x ones used elsewhere; 5 becomes 100.64.1.5. n has to
// stay within 255 to remain a valid last octet.
std::string addressOf(std::size_t n) {
  return "100.64.1." + std::to_string(n);
}

// Both sentences are compared whole with the error message, so rewording one in the code under
// test fails here.
const std::string checkSentence = "Check the device name and Tailscale address.";
const std::string fullSentence = "Remove an unused device before pairing another.";

TEST(AccessListAdd, AppendsADeviceWithAFreshVersion4Id) {
  AccessList list;
  ASSERT_TRUE(list.add("Phone", "100.101.102.103", keyOf(1)));
  ASSERT_TRUE(list.add("Tablet", "100.101.102.104", keyOf(2)));
  ASSERT_EQ(list.devices.size(), 2u);
  const Device& first = list.devices[0];
  EXPECT_EQ(first.name, "Phone");
  EXPECT_EQ(first.address, "100.101.102.103");
  EXPECT_TRUE(first.key == keyOf(1));
  // The high four bits of byte 6 hold a UUID's version: 0x4A >> 4 is 4. The top two bits of byte 8
  // hold the variant, binary 10, so 0xA3 & 0xC0 gives 0x80.
  EXPECT_EQ(first.id.bytes[6] >> 4, 4);
  EXPECT_EQ(first.id.bytes[8] & 0xC0, 0x80);
  EXPECT_NE(first.id, list.devices[1].id);
}

// The label becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
struct Candidate {
  std::string label;
  std::string name;
  std::string address;
  std::size_t keySize;
};

// Shown in test names and failures instead of the struct's raw bytes.
void PrintTo(const Candidate& candidate, std::ostream* out) {
  *out << candidate.label;
}

class AddRefuses : public ::testing::TestWithParam<Candidate> {};

TEST_P(AddRefuses, InvalidNameAddressOrKeyAndLeavesTheList) {
  AccessList list;
  // One valid device is there first, so a refusal that dropped or altered existing entries would
  // be noticed.
  ASSERT_TRUE(list.add("Phone", "100.64.0.1", keyOf(1)));
  const AccessList before = list;
  const Candidate& c = GetParam();
  Result<void> result = list.add(c.name, c.address, Bytes(c.keySize, 7));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, checkSentence);
  EXPECT_TRUE(list == before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddRefuses,
    ::testing::Values(Candidate{"emptyName", "", "100.64.0.2", 32},
                      Candidate{"name65", std::string(65, 'a'), "100.64.0.2", 32},
                      Candidate{"controlCharacter", "Pho\tne", "100.64.0.2", 32},
                      Candidate{"delete", "Phone\x7F", "100.64.0.2", 32},
                      Candidate{"zeroWidthSpace", "Pho\u200Bne", "100.64.0.2", 32},
                      Candidate{"byteOrderMark", "\uFEFFPhone", "100.64.0.2", 32},
                      Candidate{"truncatedUtf8", "Phone\xC3", "100.64.0.2", 32},
                      Candidate{"overlongUtf8", "\xC0\xAF", "100.64.0.2", 32},
                      Candidate{"surrogate", "\xED\xA0\x80", "100.64.0.2", 32},
                      Candidate{"outsideTailnet", "Phone", "100.128.0.1", 32},
                      Candidate{"notCanonical", "Phone", "100.64.0.02", 32},
                      Candidate{"emptyAddress", "Phone", "", 32},
                      Candidate{"shortKey", "Phone", "100.64.0.2", 31},
                      Candidate{"longKey", "Phone", "100.64.0.2", 33}),
    [](const auto& param) { return param.param.label; });

TEST(AccessListAdd, AcceptsNamesUpTo64BytesOfUtf8AndKeepsThemExactly) {
  // 60 bytes of ASCII and a 4-byte emoji: 64 bytes, 61 characters.
  for (const std::string& name :
       {std::string(64, 'n'), std::string(60, 'n') + "📱", std::string("Kat’s iPad"),
        std::string("Téléphone 📱"), std::string("a")}) {
    // A new list for each name, since a second add at the same address would replace the first.
    AccessList list;
    ASSERT_TRUE(list.add(name, "100.64.0.1", keyOf(1))) << name;
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.devices[0].name, name);
    auto decoded = decodeAccessList(*encodeAccessList(list));
    ASSERT_TRUE(decoded) << name;
    ASSERT_EQ(decoded->devices.size(), 1u);
    EXPECT_EQ(decoded->devices[0].name, name) << "through the stored form";
  }
}

TEST(AccessListAdd, SameAddressReplacesTheOldEntry) {
  AccessList list;
  ASSERT_TRUE(list.add("Old", "100.64.0.1", keyOf(1)));
  ASSERT_TRUE(list.add("Other", "100.64.0.2", keyOf(2)));
  const Uuid oldId = list.devices[0].id;
  ASSERT_TRUE(list.add("New", "100.64.0.1", keyOf(3)));
  ASSERT_EQ(list.devices.size(), 2u);
  // The replacement goes to the end rather than into the old slot, so "Other" moves from index 1
  // to index 0.
  EXPECT_EQ(list.devices[0].name, "Other");
  EXPECT_EQ(list.devices[1].name, "New");
  EXPECT_NE(list.devices[1].id, oldId);
  EXPECT_TRUE(list.key("100.64.0.1") == keyOf(3));
}

TEST(AccessListAdd, RefusesA33rdAddressButReplacesWithin32) {
  AccessList list;
  for (std::size_t n = 0; n < AccessList::deviceLimit; ++n) {
    ASSERT_TRUE(list.add("Device", addressOf(n), keyOf(static_cast<std::uint8_t>(n))));
  }
  const AccessList full = list;
  Result<void> refused = list.add("One more", addressOf(99), keyOf(99));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, fullSentence);
  EXPECT_TRUE(list == full);

  // The address ending in 5 is already listed, so the count stays at the limit; a check of the
  // size alone would wrongly refuse this.
  ASSERT_TRUE(list.add("Again", addressOf(5), keyOf(200)));
  EXPECT_EQ(list.devices.size(), AccessList::deviceLimit);
  EXPECT_TRUE(list.key(addressOf(5)) == keyOf(200));
}

TEST(AccessListKey, FirstDeviceAtTheAddressElseTheEarlierKey) {
  AccessList list;
  // Stored lists are not re-checked, so duplicates can occur; the first one wins.
  list.devices = {Device{{}, "A", "100.64.0.1", keyOf(1)}, Device{{}, "B", "100.64.0.1", keyOf(2)}};
  EXPECT_TRUE(list.key("100.64.0.1") == keyOf(1));
  EXPECT_FALSE(list.key("100.64.0.9").has_value());
  EXPECT_FALSE(list.key("100.64.0.01").has_value());  // exact text, not the same number
  // The earlier key is a fallback: with it set, the unlisted address gets key 9, while the listed
  // one still gets its own key 1.
  list.previousBuild = keyOf(9);
  EXPECT_TRUE(list.key("100.64.0.9") == keyOf(9));
  EXPECT_TRUE(list.key("100.64.0.1") == keyOf(1));
}

TEST(AccessListEdit, RemoveDropsOnlyTheMatchingIdAndForgetKeepsDevices) {
  AccessList list;
  ASSERT_TRUE(list.add("A", "100.64.0.1", keyOf(1)));
  ASSERT_TRUE(list.add("B", "100.64.0.2", keyOf(2)));
  list.previousBuild = keyOf(9);
  list.remove(list.devices[0].id);
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.devices[0].name, "B");
  list.forgetPreviousBuild();
  EXPECT_FALSE(list.previousBuild.has_value());
  EXPECT_EQ(list.devices.size(), 1u);
}

}  // namespace
}  // namespace pavo
