/*
 * Checks the table from Mac key codes to X keycodes, and the modifier bits to the X keys held
 * around a key. Sample keys are compared one by one, then the whole range is searched for clashes.
 */
#include "input/key_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace pavo {
namespace {

TEST(KeyMap, MacKeysLandOnTheKeyInTheSamePlace) {
  const std::map<std::uint16_t, std::optional<int>> cases = {
      {0x00, 38},
      {0x0C, 24},
      {0x12, 10},
      {0x1D, 19},
      {0x24, 36},
      {0x30, 23},
      {0x31, 65},
      {0x32, 49},
      {0x33, 22},
      {0x35, 9},
      {0x75, 119},
      {0x7A, 67},
      {0x6F, 96},
      {0x69, 191},
      {0x5A, 198},
      {0x7B, 113},
      {0x7C, 114},
      {0x7D, 116},
      {0x7E, 111},
      {0x52, 90},
      {0x4C, 104},
      {0x47, 77},
      {0x37, 37},
      {0x36, 105},
      {0x3A, 64},
      {0x3D, 108},
      {0x38, 50},
      {0x3C, 62},
      {0x39, 66},
      {0x0A, 94},
      {0x3F, std::nullopt},
      {0x34, std::nullopt},
      {0x7F, std::nullopt},
      {0x80, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  // An expected nullopt means that the code has no X key; 0x80 and 0xFFFF lie past the 128 codes
  // scanned below.
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(xKeycodeForMacKey(code), expected) << std::hex << code;
  }
}

TEST(KeyMap, NoTwoKeysShareAnXKeycodeButTheModifierPairs) {
  // Command and Control (left and right) are the same X key by design.
  const std::set<std::uint16_t> controlKeys = {0x37, 0x3B, 0x36, 0x3E};
  std::map<int, std::uint16_t> seen;
  for (std::uint16_t code = 0; code < 128; ++code) {
    auto keycode = xKeycodeForMacKey(code);
    if (!keycode || controlKeys.count(code)) continue;
    // emplace keeps the earlier entry when the keycode is taken, so the message can name both
    // clashing codes.
    auto [entry, fresh] = seen.emplace(*keycode, code);
    EXPECT_TRUE(fresh) << std::hex << code << " and " << entry->second << " give " << *keycode;
  }
  // Without this floor a map that returned nothing would pass.
  EXPECT_GE(seen.size(), 100u);
}

// Bits 0 and 3 both stand for keycode 37, which 0x09 yields once, not twice. Bit 1 gives 50 and
// bit 2 gives 64; the upper four bits are ignored, so 0xF4 leaves just 64.
TEST(KeyMap, ModifiersGiveControlShiftAltInOrder) {
  EXPECT_EQ(xModifierKeycodes(0x00), std::vector<int>{});
  EXPECT_EQ(xModifierKeycodes(0x01), std::vector<int>{37});
  EXPECT_EQ(xModifierKeycodes(0x08), std::vector<int>{37});
  EXPECT_EQ(xModifierKeycodes(0x09), std::vector<int>{37});
  EXPECT_EQ(xModifierKeycodes(0x0F), (std::vector<int>{37, 50, 64}));
  EXPECT_EQ(xModifierKeycodes(0xF4), std::vector<int>{64});
}

}  // namespace
}  // namespace pavo
