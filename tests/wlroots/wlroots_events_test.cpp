#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/wlroots/wlroots_events.h"
#include "wayland/data_control_clipboard.h"
#include "wlroots/wlroots_test.h"

namespace pavo::testing {
namespace {

std::string hex(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", unsigned(static_cast<unsigned char>(c)));
    out += byte;
  }
  return out;
}

// Input into the painter, which has the keyboard focus and covers the output.
class WlrootsEventsTest : public WlrootsTest {
 protected:
  void SetUp() override {
    WlrootsTest::SetUp();
    if (HasFatalFailure()) return;
    events = std::make_unique<WlrootsEvents>(*displays);
    showColour(30, 30, 30);
  }
  void TearDown() override {
    events.reset();
    WlrootsTest::TearDown();
  }

  void tap(int evdevKey) {
    events->key(evdevKey, true);
    events->key(evdevKey, false);
  }

  std::unique_ptr<WlrootsEvents> events;
};

TEST_F(WlrootsEventsTest, MovesClicksAndScrolls) {
  EXPECT_TRUE(events->trusted());
  events->movePointer({400, 300});
  EXPECT_TRUE(painterSays("motion 400 300"));
  EXPECT_EQ(events->pointerPosition(), (DisplayPoint{400, 300}));
  events->movePointer({1919.4, 1079.6});
  EXPECT_TRUE(painterSays("motion 1919 1079"));

  for (int code : {evdevButtonLeft, evdevButtonRight, evdevButtonMiddle}) {
    events->button(code, true);
    events->button(code, false);
    EXPECT_TRUE(painterSays("button " + std::to_string(code) + " 1")) << code;
    EXPECT_TRUE(painterSays("button " + std::to_string(code) + " 0")) << code;
  }

  // Wheel clicks are discrete steps, up and left negative.
  events->wheel(WheelDirection::down, 2);
  EXPECT_TRUE(painterSays("discrete 0 2"));
  events->wheel(WheelDirection::up, 1);
  EXPECT_TRUE(painterSays("discrete 0 -1"));
  events->wheel(WheelDirection::right, 3);
  EXPECT_TRUE(painterSays("discrete 1 3"));
  events->wheel(WheelDirection::left, 1);
  EXPECT_TRUE(painterSays("discrete 1 -1"));

  // Pixels scroll as a touchpad does: finger source, no steps.
  EXPECT_TRUE(events->scrollsByPixel());
  events->scrollPixels(30, 0);
  EXPECT_TRUE(painterSays("source 1"));
  EXPECT_TRUE(painterSays("axis 0 -30"));
  events->scrollPixels(0, -12);
  EXPECT_TRUE(painterSays("axis 1 12"));
}

TEST_F(WlrootsEventsTest, KeysTypeThroughTheUserKeymapWithModifiers) {
  tap(30);  // a
  EXPECT_TRUE(painterSays("text " + hex("a")));
  events->key(42, true);  // left Shift
  tap(30);
  events->key(42, false);
  EXPECT_TRUE(painterSays("text " + hex("A")));
  tap(28);  // Return
  EXPECT_TRUE(painterSays("text " + hex("\r")));
}

TEST_F(WlrootsEventsTest, TypesAnyTextExactlyAndGivesTheKeymapAndClipboardBack) {
  auto clipboard = DataControlClipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  ASSERT_TRUE((*clipboard)->writeText("kept as it was"));

  const std::vector<std::string> table = {"a", "Z",  "7",  "@",  "~",    " ",  "é", "ß", "Ø", "ñ",
                                          "ü", "ç",  "Ж",  "я",  "Ω",    "λ",  "ש", "ع", "अ", "ক",
                                          "ก", "한", "日", "本", "ア",   "の", "€", "→", "∑", "√",
                                          "♞", "𝄞",  "😀",  "🎉",  "🦊", "𝔸",  "ﬁ"};
  for (const auto& character : table) events->typeCluster(character);
  for (const auto& character : table) {
    EXPECT_TRUE(painterSays("text " + hex(character))) << character;
  }
  // Back-to-back characters share an upload: a handful of keymaps, not two per character.
  const std::string& said = painter->output();
  auto last = said.rfind("keymap ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_LE(std::stoi(said.substr(last + 7)), 12);
  // The layout is the user's again: the same key types the same letter.
  tap(30);
  EXPECT_TRUE(painterSays("text " + hex("a")));
  // A cluster of several code points types each, in order.
  events->typeCluster("e\xcc\x81");
  EXPECT_TRUE(painterSays("text " + hex("e")));
  EXPECT_TRUE(painterSays("text " + hex("\xcc\x81")));
  tap(31);  // s
  EXPECT_TRUE(painterSays("text " + hex("s")));
  EXPECT_EQ((*clipboard)->readText(), "kept as it was");
}

}  // namespace
}  // namespace pavo::testing
