/*
 * Checks the data-control clipboard against other programs: wl-paste reads what it writes, and it
 * reads what wl-copy offers. The remaining cases are a clipboard without text and a compositor
 * that has died.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "wayland/data_control_clipboard.h"
#include "wlroots/wlroots_test.h"

namespace pavo::testing {
namespace {

using WlrootsClipboardTest = WlrootsTest;

// wl-clipboard works over data-control where the compositor offers it, so it needs no focus.
std::string paste() {
  // With --no-newline nothing is added to the text, so the output can be compared byte for byte,
  // even for text that ends in a line break.
  ChildProcess child({"wl-paste", "--no-newline", "--type", "text"});
  child.wait(5.0);
  return child.output();
}

TEST_F(WlrootsClipboardTest, WritesTextOthersPasteAndReadsTextOthersCopy) {
  auto clipboard = DataControlClipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error().message;
  for (const std::string text : {"plain", "héllo 𝄞 日本 😀", "two\nlines\n"}) {
    ASSERT_TRUE((*clipboard)->writeText(text));
    EXPECT_EQ(paste(), text);
    EXPECT_EQ((*clipboard)->readText(), text);
  }
  ChildProcess copy({"wl-copy", "from outside: ñ→🦊"});
  ASSERT_TRUE(copy.wait(5.0));
  std::optional<std::string> read;
  // The new selection may reach this connection a little after wl-copy has returned, so older or
  // empty reads are tolerated for 50 tries.
  for (int turn = 0; turn < 50 && read != "from outside: ñ→🦊"; ++turn) {
    read = (*clipboard)->readText();
  }
  EXPECT_EQ(read, "from outside: ñ→🦊");
  EXPECT_TRUE((*clipboard)->connection());
}

TEST_F(WlrootsClipboardTest, NothingToReadWhenTheClipboardHoldsNoText) {
  ChildProcess clear({"wl-copy", "--clear"});
  clear.wait(5.0);
  auto clipboard = DataControlClipboard::open();
  ASSERT_TRUE(clipboard);
  EXPECT_EQ((*clipboard)->readText(), std::nullopt);
  // The content is offered as image/png alone, so there is no text type to ask for. printf turns
  // \211 into the byte 0x89.
  ChildProcess image({"/bin/sh", "-c", "printf '\\211PNG' | wl-copy --type image/png"});
  image.wait(5.0);
  EXPECT_EQ((*clipboard)->readText(), std::nullopt);
}

TEST_F(WlrootsClipboardTest, ALostCompositorFailsTheClipboard) {
  auto clipboard = DataControlClipboard::open();
  ASSERT_TRUE(clipboard);
  session.killCompositor();
  // The loss need not show at once: reads go on, 10 ms apart, until the connection reports it or
  // 200 turns are over.
  for (int turn = 0; turn < 200 && (*clipboard)->connection(); ++turn) {
    (*clipboard)->readText();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE((*clipboard)->connection());
  EXPECT_FALSE((*clipboard)->writeText("gone"));
}

}  // namespace
}  // namespace pavo::testing
