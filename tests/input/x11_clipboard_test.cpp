#include "input/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::ChildProcess;

// Exactly 4096 bytes of UTF-8 with characters of every length.
std::string fourKilobytes() {
  std::string text;
  const std::string pieces[] = {"a", "é", "€", "𝄞"};
  for (std::size_t i = 0; text.size() + 4 <= 4096; ++i) text += pieces[i % 4];
  text.append(4096 - text.size(), 'z');
  return text;
}

std::string xclipOutput(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProcess xclip(argv);
  xclip.wait(5);
  return xclip.output();
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.running()) << x_.problem();
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = std::move(*clipboard);
  }

  // xclip stays in the foreground (-quiet) serving its text until it loses the selection.
  std::unique_ptr<ChildProcess> xclipServing(const std::string& text,
                                             const std::string& target = "UTF8_STRING") {
    auto xclip = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", target});
    xclip->write(text);
    xclip->closeInput();
    // It owns the selection once its own text comes back; asking for TARGETS alone would be
    // answered by an earlier owner offering the same target.
    for (int i = 0; i < 100 && xclipOutput({"-t", target}) != text; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return xclip;
  }

  testing::XServer x_;
  std::unique_ptr<X11Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, OtherProgramsPasteWhatWeCopied) {
  for (const std::string& text : {std::string("héllo wörld 𝄞"), fourKilobytes()}) {
    ASSERT_TRUE(clipboard_->writeText(text));
    EXPECT_EQ(xclipOutput(), text);
    EXPECT_EQ(xclipOutput({"-t", "UTF8_STRING"}), text);
    EXPECT_EQ(clipboard_->readText(), text);
  }
  std::string targets = xclipOutput({"-t", "TARGETS"});
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
}

TEST_F(X11ClipboardTest, WeReadWhatOtherProgramsCopied) {
  for (const std::string& text : {std::string("from xclip · ’…"), fourKilobytes()}) {
    auto xclip = xclipServing(text);
    EXPECT_EQ(clipboard_->readText(), text);
  }
}

TEST_F(X11ClipboardTest, AnotherOwnerReplacesOurText) {
  ASSERT_TRUE(clipboard_->writeText("ours"));
  auto xclip = xclipServing("theirs");
  EXPECT_EQ(clipboard_->readText(), "theirs");
  EXPECT_EQ(xclipOutput(), "theirs");
  ASSERT_TRUE(clipboard_->writeText("ours again"));
  EXPECT_EQ(xclip->wait(5), 0);  // it leaves once it lost the selection
  EXPECT_EQ(xclipOutput(), "ours again");
}

TEST_F(X11ClipboardTest, NoTextReadsAsNothing) {
  EXPECT_EQ(clipboard_->readText(), std::nullopt);  // no owner at all
  auto xclip = xclipServing("\x89PNG", "image/png");
  EXPECT_EQ(clipboard_->readText(), std::nullopt);
}

}  // namespace
}  // namespace pavo
