/*
 * Pins down the small value formats used on the wire: base64, UUID text and the strings that stand
 * for enum values. Most tests run both directions, comparing the encoded form with a literal and
 * decoding it back, then feed in near misses that the parsers must refuse. The parsers report
 * failure through an empty optional.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/base64.h"
#include "wire/control.h"
#include "wire/uuid.h"
#include "wire_test_util.h"

namespace pavo {
namespace {

TEST(Base64, MatchesTheStandardTestVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    // An empty optional never equals a value, so a failed decode fails here too. For the empty
    // text, the result must be an empty byte string that is present.
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueWithBothAlphabetExtras) {
  // 256 is one more than a multiple of three, so this also covers a long input that ends in "==".
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string encoded = base64Encode(all);
  EXPECT_NE(encoded.find('+'), std::string::npos);
  EXPECT_NE(encoded.find('/'), std::string::npos);
  EXPECT_EQ(base64Decode(encoded), all);
}

TEST(Base64, RejectsEverythingButTheStrictForm) {
  // Covers missing, surplus and misplaced padding, whitespace, the URL-safe characters '-' and
  // '_', two padded groups joined together, and a length that is not a multiple of four.
  for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "====", "=", "Zm9v\n", "Zm9v\r\n", " Zm9v",
                           "Zm9v ", "Zm 9v", "Zm-v", "Zm_v", "Zg==Zg==", "Zm=v", "Z=g=", "Zm9vY"}) {
    EXPECT_FALSE(base64Decode(text).has_value()) << text;
  }
  // The explicit length keeps the NUL as a fourth character, so the group is complete and the NUL
  // itself has to be refused.
  EXPECT_FALSE(base64Decode(std::string_view("Zm9\0", 4)).has_value());
}

TEST(Uuid, ReadsEitherCaseAndWritesUpperCase) {
  for (const char* text :
       {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "e621E1F8-c36c-495A-93fc-0C247a3e6E5f"}) {
    std::optional<Uuid> uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid.has_value()) << text;
    EXPECT_EQ(uuid->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The bytes follow the order of the text: the first hex pair lands in bytes[0] and the last in
    // bytes[15].
    EXPECT_EQ(uuid->bytes[0], 0xE6);
    EXPECT_EQ(uuid->bytes[15], 0x5F);
  }
}

TEST(Uuid, RejectsOtherShapes) {
  // Several cases keep the full 36 characters, so a length check is not enough: a hyphen one place
  // early, '+' for a hyphen, a 'g', and a leading space with the last digit dropped.
  for (const char* text :
       {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
        "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5ff",
        "e621e1f-8c36c-495a-93fc-0c247a3e6e5f", "e621e1f8-c36c-495a-93fc+0c247a3e6e5f",
        "g621e1f8-c36c-495a-93fc-0c247a3e6e5f", " e621e1f8-c36c-495a-93fc-0c247a3e6e5"}) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(WireStrings, AreExactAndCaseSensitive) {
  const std::vector<std::pair<VideoQuality, std::string_view>> qualities = {
      {VideoQuality::automatic, "Automatic"},
      {VideoQuality::saver, "Data Saver"},
      {VideoQuality::balanced, "Balanced"},
      {VideoQuality::detail, "High Detail"}};
  for (const auto& [value, text] : qualities) {
    EXPECT_EQ(wireString(value), text);
    EXPECT_EQ(videoQualityFromWire(text), value);
  }
  EXPECT_EQ(wireString(StreamCodec::h264), "H.264");
  EXPECT_EQ(wireString(StreamCodec::hevc), "HEVC");
  EXPECT_EQ(wireString(StreamScale::high), "Native");
  EXPECT_EQ(wireString(StreamScale::medium), "Medium");
  EXPECT_EQ(wireString(StreamScale::low), "Low");
  // A round trip alone would pass with any distinct strings, which is why literals are checked as
  // well.
  for (StreamCodec codec : allStreamCodecs)
    EXPECT_EQ(streamCodecFromWire(wireString(codec)), codec);
  for (StreamScale scale : allStreamScales)
    EXPECT_EQ(streamScaleFromWire(wireString(scale)), scale);
  // This list is written out by hand, so a new scope has to be added here to be covered.
  for (IssueScope scope :
       {IssueScope::clipboard, IssueScope::voice, IssueScope::display, IssueScope::session}) {
    EXPECT_EQ(issueScopeFromWire(wireString(scope)), scope);
  }
  EXPECT_EQ(wireString(IssueScope::clipboard), "clipboard");
  EXPECT_EQ(wireString(IssueScope::session), "session");

  // Apart from the empty string, each differs from a valid one only in letter case.
  EXPECT_FALSE(streamCodecFromWire("h.264"));
  EXPECT_FALSE(streamCodecFromWire("Hevc"));
  EXPECT_FALSE(videoQualityFromWire("data saver"));
  EXPECT_FALSE(streamScaleFromWire("native"));
  EXPECT_FALSE(issueScopeFromWire("Session"));
  EXPECT_FALSE(issueScopeFromWire(""));
}

}  // namespace
}  // namespace pavo
