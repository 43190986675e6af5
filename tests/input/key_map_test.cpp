/*
 * Checks the two translations behind key presses: a Mac key code to the evdev key in the same
 * position, and modifier bits to the evdev keys to hold. A code without a counterpart gives
 * nullopt, which includes codes from 128 up.
 */
#include "input/key_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace pavo {
namespace {

TEST(KeyMap, MacKeysLandOnTheKeyInTheSamePlace) {
  const std::map<std::uint16_t, std::optional<int>> cases = {
      {0x00, 30},
      {0x0C, 16},
      {0x12, 2},
      {0x1D, 11},
      {0x24, 28},
      {0x30, 15},
      {0x31, 57},
      {0x32, 41},
      {0x33, 14},
      {0x35, 1},
      {0x75, 111},
      {0x7A, 59},
      {0x6F, 88},
      {0x69, 183},
      {0x5A, 190},
      {0x7B, 105},
      {0x7C, 106},
      {0x7D, 108},
      {0x7E, 103},
      {0x52, 82},
      {0x4C, 96},
      {0x47, 69},
      {0x37, 29},
      {0x36, 97},
      {0x3A, 56},
      {0x3D, 100},
      {0x38, 42},
      {0x3C, 54},
      {0x39, 58},
      {0x0A, 86},
      {0x3F, std::nullopt},
      {0x34, std::nullopt},
      {0x7F, std::nullopt},
      {0x80, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(evdevKeyForMacKey(code), expected) << std::hex << code;
  }
}

TEST(KeyMap, NoTwoKeysShareACodeButTheModifierPairs) {
  // Command and Control (left and right) are the same key by design.
  const std::set<std::uint16_t> controlKeys = {0x37, 0x3B, 0x36, 0x3E};
  std::map<int, std::uint16_t> seen;
  for (std::uint16_t code = 0; code < 128; ++code) {
    auto keycode = evdevKeyForMacKey(code);
    if (!keycode || controlKeys.count(code)) continue;
    // emplace keeps the first entry, so on a clash entry->second is the earlier Mac code that gave
    // the same key.
    auto [entry, fresh] = seen.emplace(*keycode, code);
    EXPECT_TRUE(fresh) << std::hex << code << " and " << entry->second << " give " << *keycode;
  }
  // Guards against a table so sparse that it has no duplicates simply because it is nearly empty.
  EXPECT_GE(seen.size(), 100u);
}

// Bits 0x01 and 0x08 both give key 29, so 0x09 lists it once and not twice. In 0xF4 the upper four
// bits are ignored, leaving 0x04, which is key 56.
TEST(KeyMap, ModifiersGiveControlShiftAltInOrder) {
  EXPECT_EQ(evdevModifierKeys(0x00), std::vector<int>{});
  EXPECT_EQ(evdevModifierKeys(0x01), std::vector<int>{29});
  EXPECT_EQ(evdevModifierKeys(0x08), std::vector<int>{29});
  EXPECT_EQ(evdevModifierKeys(0x09), std::vector<int>{29});
  EXPECT_EQ(evdevModifierKeys(0x0F), (std::vector<int>{29, 42, 56}));
  EXPECT_EQ(evdevModifierKeys(0xF4), std::vector<int>{56});
}

// The voice shortcut's choices name Super, so there Command is the Super key.
TEST(KeyMap, CommandCanStandForSuper) {
  // With Command as key 125 the two bits no longer merge: 0x09 gives two keys, Control first.
  EXPECT_EQ(evdevModifierKeys(0x01, CommandKey::super), std::vector<int>{125});
  EXPECT_EQ(evdevModifierKeys(0x03, CommandKey::super), (std::vector<int>{125, 42}));
  EXPECT_EQ(evdevModifierKeys(0x09, CommandKey::super), (std::vector<int>{29, 125}));
  EXPECT_EQ(evdevModifierKeys(0x08, CommandKey::super), std::vector<int>{29});
}

}  // namespace
}  // namespace pavo
