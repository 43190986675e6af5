/*
 * Checks that the keymap made for a piece of text compiles in xkbcommon and that its key presses
 * type that text back. The tests feed UTF-8 to add(), then look at the key codes in presses() or
 * at the strings typed() reads from the compiled keymap.
 */
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "input/wlroots/text_keymap.h"

namespace pavo::testing {
namespace {

// The keymap as a client compiles it, and the text each of its presses types.
std::vector<std::string> typed(const TextKeymap& keymap) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  std::string text = keymap.text();
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compiled(
      xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  EXPECT_TRUE(compiled) << text;
  // EXPECT_TRUE lets the function go on, so a keymap that did not compile has to stop here, before
  // a state is made from it.
  if (!compiled) return {};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(compiled.get()),
                                                               xkb_state_unref);
  std::vector<std::string> out;
  for (std::uint32_t code : keymap.presses()) {
    char utf8[16] = {};
    // XKB keycodes are evdev codes plus 8: press 1 is looked up as keycode 9. No modifier is ever
    // set on the state, so each key has to give its character unshifted.
    xkb_state_key_get_utf8(state.get(), code + 8, utf8, sizeof utf8);
    out.emplace_back(utf8);
  }
  return out;
}

TEST(TextKeymap, GivesEachCharacterAKeyAndRepeatsReuseIt) {
  TextKeymap keymap;
  ASSERT_TRUE(keymap.add("aé𝄞a"));
  ASSERT_TRUE(keymap.add("😀\t"));
  // The second add() goes on counting at 4, and the repeated "a" is press 1 again.
  EXPECT_EQ(keymap.presses(), (std::vector<std::uint32_t>{1, 2, 3, 1, 4, 5}));
  EXPECT_EQ(typed(keymap), (std::vector<std::string>{"a", "é", "𝄞", "a", "😀", "\t"}));
}

TEST(TextKeymap, LineBreaksAreReturnAndOtherControlsHaveNoKey) {
  TextKeymap keymap;
  ASSERT_TRUE(keymap.add("x\n\x07y\x7f"));
  EXPECT_EQ(typed(keymap), (std::vector<std::string>{"x", "\r", "y"}));
  EXPECT_EQ(keysymName(U'\x07'), std::nullopt);
  EXPECT_EQ(keysymName(U'é'), "U00E9");
  EXPECT_EQ(keysymName(char32_t(0xd800)), std::nullopt);
}

TEST(TextKeymap, TakesNoTextThatWouldNotFit) {
  TextKeymap keymap;
  std::string many;
  for (char32_t c = 0x4e00; c < 0x4e00 + TextKeymap::maxKeys; ++c) {
    many += char(0xe0 | (c >> 12));
    many += char(0x80 | ((c >> 6) & 0x3f));
    many += char(0x80 | (c & 0x3f));
  }
  ASSERT_TRUE(keymap.add(many));
  EXPECT_FALSE(keymap.add("ö"));
  EXPECT_TRUE(keymap.add("\xe4\xb8\x80"));  // U+4E00 has its key already
  // The refused "ö" left no press behind; the repeated U+4E00 added one without a new key.
  EXPECT_EQ(keymap.presses().size(), TextKeymap::maxKeys + 1);
}

}  // namespace
}  // namespace pavo::testing
