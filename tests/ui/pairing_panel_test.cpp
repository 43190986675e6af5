/*
 * Checks the pairing panel from the outside: the code as a scanner reads it, the countdown, the
 * removal of an old code, and the names and device texts a user or assistive technology meets. The
 * controller issues the code and the panel follows it, so tests call showCode() or press the
 * button and then look at the window. Time moves only through loop.advance(), which keeps the
 * countdown exact.
 */
#include <QAccessible>
#include <QPushButton>
#include <filesystem>
#include <set>

#include "support/child_process.h"
#include "ui/ui_fixture.h"

namespace pavo::testing {
namespace {

class PairingPanelTest : public UiTest {
 protected:
  // Finds the label whether it is shown or not, so it can also be checked after the code is
  // hidden.
  QLabel& qr() { return *window().findChild<QLabel*>("pairingQR"); }
};

// zbarimg reads the code back from what the window shows.
TEST_F(PairingPanelTest, TheQrCodeOnScreenReadsAsThePairingCode) {
  start();
  makeUi();
  button(window(), "Show pairing code")->click();
  auto code = host->pairingCode();
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(qr().isVisibleTo(&window()));
  EXPECT_EQ(qr().pixmap().deviceIndependentSize(), QSizeF(176, 176));
  // The process id keeps test programs running side by side from overwriting each other's image.
  auto file =
      std::filesystem::temp_directory_path() / ("pavo-qr-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(qr().grab().save(QString::fromStdString(file.string()), "PNG"));
  ChildProcess zbar({"zbarimg", "--raw", "-q", file.string()});
  // A non-zero exit means zbarimg found no code or could not run; the test needs that program
  // installed.
  EXPECT_EQ(zbar.wait(10), 0);
  std::filesystem::remove(file);
  // Its last line; it may warn before that.
  std::string output = zbar.output();
  ASSERT_TRUE(output.ends_with("\n"));
  // With the final newline removed, rfind() finds the one before the last line. If there is none,
  // npos + 1 wraps to 0 and the whole output is taken.
  output.pop_back();
  EXPECT_EQ(output.substr(output.rfind('\n') + 1), *code);
}

TEST_F(PairingPanelTest, TheCountdownRunsEverySecondUntilTheCodeExpires) {
  start();
  makeUi();
  host->showCode();
  EXPECT_EQ(label(window(), "secondsLeft"), "60s left");
  loop.advance(1.0);
  EXPECT_EQ(label(window(), "secondsLeft"), "59s left");
  // 60 less 1 less 17 leaves 42.
  loop.advance(17.0);
  EXPECT_EQ(label(window(), "secondsLeft"), "42s left");
  // Half a second more than the 42 left, so the code has expired for certain and not just reached
  // its limit.
  loop.advance(42.5);
  EXPECT_FALSE(qr().isVisibleTo(&window()));
  EXPECT_TRUE(shows(window(), "Pair a device"));
  EXPECT_EQ(label(window(), "footer"), "Code expired. Show a new code to pair.");
}

TEST_F(PairingPanelTest, ANewCodeReplacesTheOldImage) {
  start();
  makeUi();
  host->showCode();
  // Kept as an image of its own, so it outlasts the label's pixmap being cleared.
  QImage first = qr().pixmap().toImage();
  button(window(), "Hide code")->click();
  EXPECT_FALSE(host->invitation().has_value());
  EXPECT_TRUE(qr().pixmap().isNull());  // nothing of the old code is kept
  host->showCode();
  EXPECT_NE(qr().pixmap().toImage(), first);
}

// Assistive technology finds every control by the text a user sees; the QR code's name gives
// nothing of the code away.
TEST_F(PairingPanelTest, ControlsAreNamedByTheirVisibleText) {
  pair(phoneAddress, keyOf(1), "Ada’s iPhone");
  start();
  makeUi();
  // Gathers hidden buttons too, which is why "Hide code" and "Disconnect" are found below though
  // neither applies yet. An empty name fails at once with the widget's class.
  auto names = [](QWidget& root) {
    std::set<QString> found;
    for (auto* control : root.findChildren<QAbstractButton*>()) {
      EXPECT_FALSE(accessibleName(control).isEmpty()) << control->metaObject()->className();
      found.insert(accessibleName(control));
    }
    return found;
  };
  std::set<QString> window = names(this->window());
  for (const char* name : {"Host", "Open Tailscale", "Allow", "Get driver", "Hide code",
                           "Disconnect", "Show pairing code", "Test Host", "Devices & Settings…"}) {
    EXPECT_TRUE(window.contains(name)) << name;
  }
  auto* accessibleSwitch = QAccessible::queryAccessibleInterface(
      this->window().findChild<QAbstractButton*>("hostSwitch"));
  EXPECT_EQ(accessibleSwitch->role(), QAccessible::CheckBox);
  EXPECT_TRUE(accessibleSwitch->state().checked);

  host->showCode();
  EXPECT_FALSE(accessibleName(&qr()).isEmpty());
  // The name may say that this is a pairing code but must not contain its text.
  EXPECT_FALSE(accessibleName(&qr()).contains("pavo2."));

  button(this->window(), "Hide code")->click();
  QDialog& dialog = openSettings();
  std::set<QString> settings = names(dialog);
  for (const char* name : {"Done", "Remove", "Revoke All Devices", "Open Pavo Host at login",
                           "Allow Match Display", "Allow a separate Pavo display"}) {
    EXPECT_TRUE(settings.contains(name)) << name;
  }
  auto devices = visible<QLabel>(dialog, "Ada’s iPhone");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(accessibleName(devices.front()), "Ada’s iPhone");
  button(dialog, "Remove")->click();
  // The whole set is compared, so an extra or unnamed button in the box fails too.
  EXPECT_EQ(names(*confirmation()), (std::set<QString>{"Revoke", "Cancel"}));
}

// Outside text is shown as it is, never as markup.
TEST_F(PairingPanelTest, DeviceNamesAreShownLiterally) {
  pair(phoneAddress, keyOf(1), "<b>Ada</b>");
  start();
  makeUi();
  QDialog& dialog = openSettings();
  auto devices = visible<QLabel>(dialog, "<b>Ada</b>");
  ASSERT_EQ(devices.size(), 1u);
  // Plain text must be set explicitly: a QLabel left on automatic detection would render the tags
  // as bold type.
  EXPECT_EQ(devices.front()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace pavo::testing
