#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnome_input_test.h"
#include "input/linux/atspi_secure_field.h"
#include "input/mac_input.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"

namespace pavo {
namespace {

using testing::ChildProcess;

constexpr std::uint16_t macReturn = 36;

// A password field of a GTK client on Wayland, reached through a private accessibility bus
// (the at-spi2-core configuration) with its registry, as the desktop's own would be.
class GnomeSecureFieldTest : public testing::GnomeInputTest {
 protected:
  void SetUp() override {
    GnomeInputTest::SetUp();
    if (HasFatalFailure()) return;
    accessibilityBus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
        "--print-address=1"});
    ASSERT_TRUE(accessibilityBus_->waitForOutput("\n", 10)) << accessibilityBus_->output();
    const std::string& printed = accessibilityBus_->output();
    address_.emplace("AT_SPI_BUS_ADDRESS", printed.substr(0, printed.find('\n')));
    bridge_.emplace("NO_AT_BRIDGE", std::nullopt);
    registry_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/libexec/at-spi2-registryd"});
    capture();
    input_ = std::make_unique<MacInput>(screen, MacInputServices{*displays, *events, field_, loop});
  }
  void TearDown() override {
    input_.reset();
    dialog_.reset();
    GnomeInputTest::TearDown();
  }

  void openDialog(const std::string& kind) {
    dialog_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "GDK_BACKEND=wayland", "zenity", kind, "--text=Pavo"});
    ASSERT_TRUE(settledAfterChange()) << dialog_->output();
  }
  // Return closes the dialog, which prints its field.
  std::string closeDialog() {
    input_->pressKey(macReturn, 0);
    EXPECT_EQ(dialog_->wait(10.0), 0);
    return dialog_->output();
  }

  std::unique_ptr<ChildProcess> accessibilityBus_;
  std::optional<testing::ScopedEnvironment> address_;
  std::optional<testing::ScopedEnvironment> bridge_;
  std::unique_ptr<ChildProcess> registry_;
  std::unique_ptr<ChildProcess> dialog_;
  AtspiSecureField field_;
  std::unique_ptr<MacInput> input_;
};

// The password goes straight into the field: the clipboard stays the user's throughout.
TEST_F(GnomeSecureFieldTest, FillsTheFocusedPasswordFieldOfAWaylandClient) {
  ChildProcess copied({"wl-copy", "--foreground", "the user’s own"});
  openDialog("--password");
  // The toolkit publishes the dialog a moment after it shows.
  ASSERT_TRUE(loop.runUntil([&] { return input_->typeSecure("pässwörd 𝄞"); }, 10.0));
  EXPECT_TRUE(input_->typeSecure("s3cret·pässwörd"));  // replaces, not appends
  EXPECT_EQ(closeDialog(), "s3cret·pässwörd\n");
  EXPECT_EQ(copied.wait(0.1), std::nullopt) << "wl-copy lost the selection";
  ChildProcess paste({"wl-paste", "--no-newline"});
  EXPECT_EQ(paste.wait(10.0), 0);
  EXPECT_EQ(paste.output(), "the user’s own");
}

}  // namespace
}  // namespace pavo
