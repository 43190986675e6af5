/*
 * Checks three UTF-8 helpers on well-formed, ill-formed and empty input: a strict decoder that
 * moves a position, a lister of code points, and a prefix cutter that counts characters, not
 * bytes.
 */
#include "wire/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pavo {
namespace {

TEST(Utf8, DecodesStrictlyAndStaysPutOnIllFormedSequences) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> expected;
  } cases[] = {
      {"A", U'A'},
      {"\xC3\xA9", U'é'},
      {"\xE2\x82\xAC", U'€'},
      {"\xF0\x9F\x98\x80", U'😀'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
      {"\xC0\xAF", std::nullopt},          // overlong '/'
      {"\xE0\x80\xAF", std::nullopt},      // overlong, three bytes
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xE2\x82", std::nullopt},          // cut short
      {"\x80", std::nullopt},              // a stray continuation byte
      {"\xC3(", std::nullopt},             // a lead without its continuation
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, at), c.expected) << c.bytes;
    // Success moves the position past the whole sequence, to 3 for the euro sign; a refusal leaves
    // it at 0.
    EXPECT_EQ(at, c.expected ? c.bytes.size() : 0u) << c.bytes;
  }
}

TEST(Utf8, CodePointsSkipWhatIsIllFormed) {
  // The stray 80 and the cut-short E2 82 yield nothing, yet the space right after them is kept.
  EXPECT_EQ(utf8CodePoints("h\xC3\xA9\x80\xE2\x82 \xF0\x9F\x98\x80"),
            (std::vector<char32_t>{U'h', U'é', U' ', U'😀'}));
  EXPECT_TRUE(utf8CodePoints("").empty());
}

TEST(Utf8, FirstCharactersNeverCutASequence) {
  // Two characters here are three bytes, as é takes two.
  EXPECT_EQ(firstCharacters("héllo", 2), "hé");
  EXPECT_EQ(firstCharacters("日本語", 1), "日");
  EXPECT_EQ(firstCharacters("😀😀", 1), "😀");
  EXPECT_EQ(firstCharacters("abc", 0), "");
  EXPECT_EQ(firstCharacters("abc", 10), "abc");
}

}  // namespace
}  // namespace pavo
