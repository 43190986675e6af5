/*
 * Tests MacInput::typeSecure against a real zenity dialog: ordinary keys travel through XTest to
 * the test's X server, while the secure text travels through AtspiSecureField over an
 * accessibility bus. A fixture test opens a dialog, waits until its focused widget appears in the
 * accessibility tree, fills it, then presses Return and compares what zenity prints. The bus
 * address is shared through the process environment, so it has to be set before the registry and
 * the dialog start. The last test uses no fixture and points that address at a socket that is not
 * there.
 */
#include "input/linux/atspi_secure_field.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "input/mac_input.h"
#include "input/x11/xtest_events.h"
#include "support/child_process.h"
#include "support/fake_display_server.h"
#include "support/virtual_main_loop.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::ChildProcess;

// Whether some showing object of the desktop has the focus and this role: the witness that
// the dialog's accessibility tree is published. Reads through its own calls, not the ones
// under test.
bool focusedWithRole(AtspiAccessible* object, AtspiRole role, int depth = 0) {
  // The tree is published by other processes, so the recursion is bounded: the desktop is depth 0
  // and anything below depth 40 counts as not found.
  if (depth > 40) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states) g_object_unref(states);
  if (focused && atspi_accessible_get_role(object, nullptr) == role) return true;
  gint count = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (!child) continue;
    bool found = focusedWithRole(child, role, depth + 1);
    // The child comes with a reference of its own, which is released before the early return so
    // that a match does not leak it.
    g_object_unref(child);
    if (found) return true;
  }
  return false;
}

bool waitForFocusedRole(AtspiRole role, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The deadline is checked only between whole walks of the tree, so a slow walk can overrun it.
  while (std::chrono::steady_clock::now() < deadline) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool found = desktop && focusedWithRole(desktop, role);
    if (desktop) g_object_unref(desktop);
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A private accessibility bus (the at-spi2-core configuration) with its registry, and a zenity
// dialog on the test's own X server whose toolkit publishes its widgets there.
class AtspiSecureFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.running()) << x_.problem();
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
        "--print-address=1"});
    // The newline shows that the daemon has written its whole address; reading earlier could yield
    // a truncated one.
    ASSERT_TRUE(bus_->waitForOutput("\n", 10)) << bus_->output();
    std::string address = bus_->output().substr(0, bus_->output().find('\n'));
    // Child processes inherit this variable, so it is set before the registry and zenity are
    // started.
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("NO_AT_BRIDGE");
    registry_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/libexec/at-spi2-registryd"});
    auto events = XTestEvents::open();
    ASSERT_TRUE(events) << events.error().message;
    events_ = std::move(*events);
    input_ = std::make_unique<MacInput>(testing::FakeDisplayServer::mainID,
                                        MacInputServices{displays_, *events_, field_, loop_});
  }

  // Starts zenity with these arguments and gives its dialog the keyboard focus.
  void openDialog(const std::vector<std::string>& arguments) {
    // exec replaces the shell with zenity, so the exit status waited for is zenity's own. The
    // arguments are joined unquoted, so each must be a single plain shell word.
    std::string command = "exec zenity --title=PavoSecure";
    for (const std::string& argument : arguments) command += " " + argument;
    zenity_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", command + " 2>/dev/null"});
    ChildProcess focus(
        {"xdotool", "search", "--sync", "--name", "PavoSecure", "windowfocus", "--sync"});
    ASSERT_EQ(focus.wait(10), 0) << focus.output();
  }

  // Return closes the dialog, which prints its fields.
  std::string closeDialog() {
    input_->pressKey(36, 0);
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_EQ(zenity_->wait(10), 0);
    return zenity_->output();
  }

  testing::XServer x_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> registry_;
  std::unique_ptr<ChildProcess> zenity_;
  testing::FakeDisplayServer displays_{{0, 0, 1280, 800}};
  AtspiSecureField field_;
  testing::VirtualMainLoop loop_;
  std::unique_ptr<XTestEvents> events_;
  std::unique_ptr<MacInput> input_;
};

TEST_F(AtspiSecureFieldTest, FillsTheFocusedPasswordField) {
  openDialog({"--password"});
  ASSERT_TRUE(waitForFocusedRole(ATSPI_ROLE_PASSWORD_TEXT, 10));
  EXPECT_FALSE(input_->typeSecure(""));
  EXPECT_FALSE(input_->typeSecure(std::string(257, 'x')));
  // Ten characters but 15 bytes in UTF-8: a replacement that confused the two could leave part of
  // this text behind.
  EXPECT_TRUE(input_->typeSecure("pässwörd 𝄞"));
  EXPECT_TRUE(input_->typeSecure("s3cret·pässwörd"));  // replaces, not appends
  EXPECT_EQ(closeDialog(), "s3cret·pässwörd\n");
}

TEST_F(AtspiSecureFieldTest, LeavesAnOrdinaryFieldAlone) {
  openDialog({"--entry", "--entry-text=untouched"});
  ASSERT_TRUE(waitForFocusedRole(ATSPI_ROLE_TEXT, 10));
  EXPECT_FALSE(input_->typeSecure("secret"));
  // The printed text shows that the refusal also left the field's content as it was.
  EXPECT_EQ(closeDialog(), "untouched\n");
}

TEST(AtspiSecureFieldWithoutBus, FindsNoField) {
  setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/pavo-a11y-bus", 1);
  AtspiSecureField field;
  EXPECT_FALSE(field.fillFocused("secret"));
  // Asks again to check that a failed connection gives the same answer the second time.
  EXPECT_FALSE(field.fillFocused("secret"));
}

}  // namespace
}  // namespace pavo
