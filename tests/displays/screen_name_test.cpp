/*
 * Checks how a screen gets its name: from the monitor name in its EDID if there is a usable one,
 * else from its connector, cut to 64 characters. The EDID blocks are built byte by byte, so that
 * each way of being unusable can be tried.
 */
#include "displays/screen_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pavo {
namespace {

// An EDID base block whose display descriptors carry `texts` under `tags`, in slots 1, 2, ...;
// slot 0 holds a detailed timing, as on real monitors.
std::vector<std::uint8_t> edidWith(const std::vector<std::pair<std::uint8_t, std::string>>& texts) {
  std::vector<std::uint8_t> edid(128, 0);
  std::vector<std::uint8_t> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header.begin(), header.end(), edid.begin());
  edid[54] = 0x02;  // a pixel clock: a timing, not a descriptor
  edid[55] = 0x3A;
  for (std::size_t slot = 0; slot < texts.size(); ++slot) {
    // The first text goes to byte 54 + 18 = 72, the next to 90 and a third to 108. A fourth would
    // run past the 128 bytes, so callers may pass three at most.
    std::size_t at = 72 + slot * 18;
    edid[at + 3] = texts[slot].first;
    std::string text = texts[slot].second;
    for (std::size_t i = 0; i < 13; ++i) {
      // A text shorter than 13 characters is ended by a line feed and padded with spaces:
      // "SERIAL123" has the line feed at index 9 and spaces from 10 to 12. A text of 13 gets
      // neither.
      edid[at + 5 + i] = i < text.size()    ? static_cast<std::uint8_t>(text[i])
                         : i == text.size() ? std::uint8_t('\n')
                                            : std::uint8_t(' ');
    }
  }
  return edid;
}

TEST(ScreenName, TheMonitorsOwnNameComesFirst) {
  // The serial number stands before the name, so taking the first text found would give the wrong
  // one.
  auto edid = edidWith({{0xFF, "SERIAL123"}, {0xFC, "DELL U2720Q"}});
  EXPECT_EQ(edidMonitorName(edid), "DELL U2720Q");
  EXPECT_EQ(screenName(edid, "DP-1"), "DELL U2720Q");
}

TEST(ScreenName, AllThirteenCharactersWithoutALineFeed) {
  EXPECT_EQ(edidMonitorName(edidWith({{0xFC, "ABCDEFGHIJKLM"}})), "ABCDEFGHIJKLM");
}

TEST(ScreenName, WithoutAMonitorNameTheConnectorNamesTheScreen) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> edid;
  };
  auto badHeader = edidWith({{0xFC, "Studio"}});
  badHeader[0] = 0x01;
  auto shortBlock = edidWith({{0xFC, "Studio"}});
  // At 100 bytes the descriptor in bytes 72 to 89 is still whole, so it is the block's length that
  // rules it out.
  shortBlock.resize(100);
  std::vector<Case> cases = {
      {"no EDID", {}},
      {"no name descriptor", edidWith({{0xFF, "SERIAL123"}})},
      {"blank name", edidWith({{0xFC, "   "}})},
      {"not EDID", badHeader},
      {"cut short", shortBlock},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(edidMonitorName(each.edid), std::nullopt) << each.name;
    EXPECT_EQ(screenName(each.edid, "HDMI-A-1"), "HDMI-A-1") << each.name;
  }
}

TEST(ScreenName, LongNamesAreCutTo64CharactersNeverInsideOne) {
  std::string ascii(70, 'x');
  EXPECT_EQ(screenName({}, ascii), std::string(64, 'x'));
  std::string accented;
  // Two bytes in UTF-8, so 64 characters are 128 bytes. A cut that counted bytes would leave just
  // 32 characters.
  for (int i = 0; i < 70; ++i) accented += "é";
  std::string cut = screenName({}, accented);
  EXPECT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut, accented.substr(0, 128));
}

}  // namespace
}  // namespace pavo
