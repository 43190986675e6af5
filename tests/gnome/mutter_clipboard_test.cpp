/*
 * Exchanges clipboard text between the host's Mutter clipboard and separate Wayland programs, in
 * both directions, and checks that there is none without a capture. The clipboard works through
 * the remote sessions that a running desktop registers, so the fixture starts a capture before any
 * test touches it.
 */
#include "input/gnome/mutter_clipboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "gnome_capture_test.h"
#include "support/child_process.h"

namespace pavo {
namespace {

// wl-copy and wl-paste as Wayland clients of the session are the witnesses.
class MutterClipboardTest : public testing::GnomeCaptureTest {
 protected:
  void SetUp() override {
    GnomeCaptureTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check a
    // null bus would be dereferenced next.
    if (!bus) return;
    clipboard = std::make_unique<MutterClipboard>(*bus, sessions);
    desktop = build(StreamScale::low);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(startAndWait(*desktop));
    // The session's keyboard, which a seat needs for a clipboard, is ready a moment later.
    settle(0.5);
  }
  void TearDown() override {
    clipboard.reset();
    desktop.reset();
    GnomeCaptureTest::TearDown();
  }

  std::unique_ptr<MutterClipboard> clipboard;
  std::shared_ptr<Desktop> desktop;
};

TEST_F(MutterClipboardTest, TheViewersTextIsWhatAWaylandClientPastes) {
  const std::string text = "héllo wörld 𝄞 from the viewer";
  ASSERT_TRUE(clipboard->writeText(text));
  testing::ChildProcess paste({"wl-paste", "--no-newline"});
  EXPECT_EQ(paste.wait(10.0), 0) << paste.output();
  EXPECT_EQ(paste.output(), text);
  EXPECT_EQ(clipboard->readText(), text);
}

TEST_F(MutterClipboardTest, WhatAWaylandClientCopiedIsReadBack) {
  // The host's own text goes in first, so the read has to move on from it to the other client's
  // copy.
  clipboard->writeText("ours first");
  testing::ChildProcess copy({"wl-copy", "--foreground", "copied on Wayland"});
  std::optional<std::string> read;
  // The new selection reaches the host some time after wl-copy starts, so the read is repeated
  // until it matches or ten seconds pass.
  ASSERT_TRUE(loop.runUntil(
      [&] {
        read = clipboard->readText();
        return read == "copied on Wayland";
      },
      10.0))
      << read.value_or("(none)") << " " << copy.output();
  EXPECT_TRUE(clipboard->connection());
}

TEST(MutterClipboardWithoutCapture, ThereIsNoClipboard) {
  testing::GnomeSession session;
  ASSERT_TRUE(session.running()) << session.problem();
  testing::VirtualMainLoop loop;
  auto bus = GnomeBus::open(loop);
  ASSERT_TRUE(bus);
  RemoteSessions sessions;
  MutterClipboard clipboard(**bus, sessions);
  // With an empty session list a write reports failure and a read gives no value, rather than an
  // empty string.
  EXPECT_FALSE(clipboard.writeText("nowhere"));
  EXPECT_EQ(clipboard.readText(), std::nullopt);
}

}  // namespace
}  // namespace pavo
