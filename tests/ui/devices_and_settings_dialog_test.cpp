/*
 * Drives the settings dialog through its widgets, found mostly by the text they show, and compares
 * what it displays with what the host model, the vault and the login item hold afterwards. Tests
 * fill the fakes first, then call start() for the controller, makeUi() for the views and
 * openSettings() for the dialog. That order lets the dialog be built from the prepared state.
 * Tables of cases cover the access list, revoking and the login toggle, while the plain tests
 * follow longer sequences where one click depends on the last.
 */
#include <QPushButton>
#include <fstream>

#include "settings/linux/xdg_autostart.h"
#include "ui/ui_fixture.h"

namespace pavo::testing {
namespace {

const QString emptyHint = "Show a pairing code to add a device.";
const QString earlierNote =
    "Earlier builds shared one key. Scan a new code on each device, then remove this group.";
const QString confirmTitle = "Revoke access and disconnect affected devices?";

// Shared by the plain tests and, through inheritance, by the parameterised suites below.
class DevicesAndSettingsDialogTest : public UiTest {
 protected:
  // A paired phone at its address and, when asked, the key earlier builds shared.
  void store(bool device, bool earlier) {
    AccessList list;
    if (device) {
      // A failed assertion returns from store() alone, not from the test that called it, and
      // vault.item then keeps its previous value.
      ASSERT_TRUE(list.add("Ada’s iPhone", phoneAddress, keyOf(1)).has_value());
    }
    // A different key from the device's keyOf(1), so the two entries stay distinct and can be
    // revoked one at a time.
    if (earlier) list.previousBuild = keyOf(9);
    auto encoded = encodeAccessList(list);
    ASSERT_TRUE(encoded.has_value());
    // The vault receives the encoded form, so store() has to run before start() for the controller
    // to find the list there.
    vault.item = *encoded;
  }
  // Expects exactly one visible checkbox with this text. Another count fails the test without
  // stopping it, and with no match the result is null, so check it before use.
  QCheckBox* toggle(QWidget& root, const QString& text) {
    auto found = visible<QCheckBox>(root, text);
    EXPECT_EQ(found.size(), 1u) << text.toStdString();
    return found.empty() ? nullptr : found.front();
  }
};

TEST_F(DevicesAndSettingsDialogTest, IsTheModalDialogOverTheWindow) {
  start();
  makeUi();
  QDialog& dialog = openSettings();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.windowTitle(), "Devices & Settings");
  EXPECT_EQ(dialog.size(), QSize(480, 520));
  EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog.parentWidget(), &window());
  EXPECT_TRUE(shows(dialog, "Devices & Settings"));
  // isDefault() belongs to QPushButton, hence the cast. Null covers both a missing button and one
  // of another type.
  auto* done = qobject_cast<QPushButton*>(button(dialog, "Done"));
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->isDefault());
  done->click();
  // Has to come before the null check, since a dialog still waiting for Qt's deferred deletion
  // could be found.
  deleteLater();
  EXPECT_EQ(settings(), nullptr);
}

// One content of the access list and what the dialog must make of it. The absent texts matter as
// much as the shown ones: a section left visible by mistake would pass a check for presence.
struct AccessCase {
  const char* name;
  bool device;
  bool earlier;
  std::vector<QString> texts;   // shown
  std::vector<QString> absent;  // not shown
  // One for the paired device plus one for the earlier key, so 0, 1, 1 and 2 in the table.
  std::size_t removeButtons;
};
// GoogleTest finds PrintTo through the argument's namespace, so it must stay beside the struct.
// Failures then print the case name and not the raw bytes.
void PrintTo(const AccessCase& c, std::ostream* out) {
  *out << c.name;
}

// Covers the four combinations of the two flags. The empty hint belongs to the first row alone: an
// earlier key without a device still counts as access.
const AccessCase accessCases[] = {
    {"no devices", false, false, {emptyHint, "Revoke All Devices"}, {"Earlier pairings"}, 0},
    {"earlier key only",
     false,
     true,
     {"Earlier pairings", earlierNote, "Revoke All Devices"},
     {emptyHint, "Ada’s iPhone"},
     1},
    {"a device",
     true,
     false,
     {"Ada’s iPhone", "100.101.102.104", "Revoke All Devices"},
     {emptyHint, "Earlier pairings", earlierNote},
     1},
    {"a device and the earlier key",
     true,
     true,
     {"Ada’s iPhone", "Earlier pairings", earlierNote},
     {emptyHint},
     2},
};

class AccessSections : public DevicesAndSettingsDialogTest,
                       public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessSections, ListWhoMayConnect) {
  const AccessCase& c = GetParam();
  store(c.device, c.earlier);
  start();
  makeUi();
  QDialog& dialog = openSettings();
  EXPECT_TRUE(shows(dialog, "Access to this computer"));
  // Expectations rather than assertions, so one run reports each text that is wrong, by name.
  for (const auto& text : c.texts) EXPECT_TRUE(shows(dialog, text)) << text.toStdString();
  for (const auto& text : c.absent) EXPECT_FALSE(shows(dialog, text)) << text.toStdString();
  EXPECT_EQ(buttons(dialog, "Remove").size(), c.removeButtons);
}

// GoogleTest allows no spaces in test names, so a name such as "a device" cannot be used
// unchanged; ParameterName supplies the name.
INSTANTIATE_TEST_SUITE_P(UiAccess, AccessSections, ::testing::ValuesIn(accessCases),
                         ParameterName{});

// A choice made on a list that holds one device and the earlier key, and what must be left of it.
struct RevokeCase {
  const char* name;
  int removeIndex;  // which "Remove" (the device's comes first), -1 for "Revoke All Devices"
  bool confirm;
  std::size_t devicesLeft;
  bool earlierLeft;
};
void PrintTo(const RevokeCase& c, std::ostream* out) {
  *out << c.name;
}

// The three cancel rows end as they began, with one device and the earlier key. The confirmed rows
// lose just the chosen entry, or both.
const RevokeCase revokeCases[] = {
    {"cancel removing the device", 0, false, 1, true},
    {"cancel removing the earlier key", 1, false, 1, true},
    {"cancel revoking all", -1, false, 1, true},
    {"remove the device", 0, true, 0, true},
    {"remove the earlier key", 1, true, 1, false},
    {"revoke all", -1, true, 0, false},
};

class Revoking : public DevicesAndSettingsDialogTest,
                 public ::testing::WithParamInterface<RevokeCase> {};

TEST_P(Revoking, ChangesOnlyWhatWasConfirmed) {
  const RevokeCase& c = GetParam();
  store(true, true);
  start();
  makeUi();
  QDialog& dialog = openSettings();
  // Taken after the dialog is open, so saves made while starting do not count. Below, a confirmed
  // choice adds exactly one, even when "revoke all" drops two entries, and a cancelled one adds
  // none.
  int saves = vault.saves;
  auto removes = buttons(dialog, "Remove");
  // Must stop the test on failure, because the table indexes this list with 0 and 1.
  ASSERT_EQ(removes.size(), 2u);
  if (c.removeIndex < 0) {
    button(dialog, "Revoke All Devices")->click();
  } else {
    removes[static_cast<std::size_t>(c.removeIndex)]->click();
  }
  QMessageBox* box = confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), confirmTitle);
  ASSERT_NE(box->button(QMessageBox::Cancel), nullptr);
  auto* revoke = button(*box, "Revoke");
  ASSERT_NE(revoke, nullptr);
  EXPECT_EQ(box->buttonRole(revoke), QMessageBox::DestructiveRole);
  (c.confirm ? revoke : box->button(QMessageBox::Cancel))->click();
  deleteLater();
  EXPECT_EQ(confirmation(), nullptr);
  EXPECT_EQ(host->access().devices.size(), c.devicesLeft);
  EXPECT_EQ(host->access().previousBuild.has_value(), c.earlierLeft);
  EXPECT_EQ(vault.saves, saves + (c.confirm ? 1 : 0));
  // The list shown follows.
  EXPECT_EQ(shows(dialog, "Ada’s iPhone"), c.devicesLeft == 1);
  EXPECT_EQ(shows(dialog, "Earlier pairings"), c.earlierLeft);
  // Needs both parts gone. After "remove the device" no device is left, but the earlier key
  // remains, so the hint stays away.
  EXPECT_EQ(shows(dialog, emptyHint), c.devicesLeft == 0 && !c.earlierLeft);
}

INSTANTIATE_TEST_SUITE_P(UiRevoke, Revoking, ::testing::ValuesIn(revokeCases), ParameterName{});

TEST_F(DevicesAndSettingsDialogTest, RemovingTheSessionsDeviceEndsTheSession) {
  auto& viewer = open();
  makeUi();
  QDialog& dialog = openSettings();
  button(dialog, "Remove")->click();
  button(*confirmation(), "Revoke")->click();
  // The host drops the session within the click itself. The viewer learns of it through the loop,
  // which is why its side has to be settled first.
  EXPECT_FALSE(host->connected());
  ASSERT_TRUE(settle([&] { return viewer.closed(); }));
  EXPECT_TRUE(shows(dialog, emptyHint));
}

TEST_F(DevicesAndSettingsDialogTest, ThePavoDisplaySectionOnlyWhereAVirtualDisplayCanBeMade) {
  start();
  makeUi(false);
  QDialog& dialog = openSettings();
  EXPECT_TRUE(shows(dialog, "Hosting"));
  EXPECT_TRUE(shows(dialog, "Sky · Optional"));
  EXPECT_FALSE(shows(dialog, "Pavo Display · Development"));
  // Uses visible() directly, since toggle() would report a failure for the empty result wanted
  // here.
  EXPECT_TRUE(visible<QCheckBox>(dialog, "Allow a separate Pavo display").empty());
  EXPECT_TRUE(visible<QCheckBox>(dialog, "Start on Pavo Display").empty());
}

TEST_F(DevicesAndSettingsDialogTest, TheDisplayTogglesFollowTheirRules) {
  start();
  makeUi(true);
  QDialog& dialog = openSettings();
  EXPECT_TRUE(shows(dialog, "Pavo Display · Development"));
  auto* separate = toggle(dialog, "Allow a separate Pavo display");
  auto* primary = toggle(dialog, "Allow making Pavo the main display");
  // From here on this name hides the fixture's start(), which has already run.
  auto* start = toggle(dialog, "Start on Pavo Display");
  auto* match = toggle(dialog, "Allow Match Display");
  ASSERT_TRUE(separate && primary && start && match);
  struct Step {
    QCheckBox* pressed;
    bool primaryEnabled;
    bool startEnabled;
  };
  // The steps build on one another, so their order matters. Qt ignores a click on a disabled
  // checkbox, so `primary` can be pressed only once `separate` has enabled it, and `start` only
  // after `primary`.
  const Step steps[] = {
      {nullptr, false, false},   // all off
      {separate, true, false},   // a separate display allowed
      {primary, true, true},     // and as the main display
      {start, true, true},       // start there
      {separate, false, false},  // no separate display: the rest waits
  };
  for (const auto& step : steps) {
    if (step.pressed) step.pressed->click();
    EXPECT_EQ(primary->isEnabled(), step.primaryEnabled);
    EXPECT_EQ(start->isEnabled(), step.startEnabled);
  }
  // The last step switched the separate display off, which disabled the other two toggles but did
  // not reset them: their choices stay in the model, and the preferred start in the defaults too.
  EXPECT_FALSE(host->allowPavoDisplay());
  EXPECT_TRUE(host->allowPavoPrimary());
  EXPECT_TRUE(host->preferPavoMain());
  EXPECT_TRUE(defaults.settings().preferPavoMain);
  // Works while the separate display is off, so this toggle does not depend on the ones above.
  match->click();
  EXPECT_TRUE(host->allowResize());
  EXPECT_TRUE(match->isChecked());
}

// What the fake login item answers, followed by what the dialog must show for it.
struct LoginCase {
  const char* name;
  LoginItem::Status status;
  // Outweighs the status: the "failed" row has status enabled, yet the toggle must end unchecked
  // and show this text.
  std::optional<std::string> failure;
  bool checked;
  QString error;
};
void PrintTo(const LoginCase& c, std::ostream* out) {
  *out << c.name;
}

const LoginCase loginCases[] = {
    {"enabled", LoginItem::Status::enabled, std::nullopt, true, {}},
    {"requires approval", LoginItem::Status::requiresApproval, std::nullopt, false,
     "Allow Pavo Host in Login Items in System Settings."},
    {"not registered", LoginItem::Status::notRegistered, std::nullopt, false, {}},
    {"failed", LoginItem::Status::enabled, "Couldn’t write the login item (Permission denied).",
     false, "Couldn’t write the login item (Permission denied)."},
};

class LoginToggle : public DevicesAndSettingsDialogTest,
                    public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginToggle, ShowsWhatTheLoginItemAnswered) {
  const LoginCase& c = GetParam();
  fakeLogin.status = c.status;
  fakeLogin.failure = c.failure;
  start();
  makeUi();
  QDialog& dialog = openSettings();
  auto* login = toggle(dialog, "Open Pavo Host at login");
  ASSERT_NE(login, nullptr);
  // Holds for the rows with status enabled as well; the prepared answer shows only after the
  // click.
  EXPECT_FALSE(login->isChecked());
  login->click();
  // Compares the whole list of calls. When the toggle falls back to unchecked, that must not send
  // a second request with false.
  EXPECT_EQ(fakeLogin.calls, std::vector<bool>{true});
  EXPECT_EQ(login->isChecked(), c.checked);
  auto* error = dialog.findChild<QLabel*>("loginError");
  // isVisibleTo() asks whether the label would show along with the dialog, whatever the state of
  // the dialog itself.
  EXPECT_EQ(error->isVisibleTo(&dialog), !c.error.isEmpty());
  EXPECT_EQ(error->text(), c.error);
}

INSTANTIATE_TEST_SUITE_P(UiLogin, LoginToggle, ::testing::ValuesIn(loginCases), ParameterName{});

// The real autostart entry behind the toggle; root ignores folder permissions, so a plain file
// named "autostart" is what keeps the entry from being written.
TEST_F(DevicesAndSettingsDialogTest, TheLoginToggleWritesAndRemovesTheAutostartEntry) {
  auto folder = defaultsDirectory_ / "config" / "autostart";
  XdgAutostart autostart(folder / "pavo-host.desktop");
  // Swapped in before the UI is made, so the views work on the real entry instead of the fake.
  loginItem = &autostart;
  start();
  makeUi();
  QDialog* dialog = &openSettings();
  auto* login = toggle(*dialog, "Open Pavo Host at login");
  login->click();
  EXPECT_TRUE(login->isChecked());
  EXPECT_TRUE(std::filesystem::exists(folder / "pavo-host.desktop"));
  login->click();
  EXPECT_FALSE(login->isChecked());
  EXPECT_FALSE(std::filesystem::exists(folder / "pavo-host.desktop"));

  // The folder gives way to a plain file of the same name, so the entry's parent is no directory
  // and writing fails with the system's "Not a directory".
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "in the way";
  login->click();
  EXPECT_FALSE(login->isChecked());
  auto* error = dialog->findChild<QLabel*>("loginError");
  EXPECT_TRUE(error->isVisibleTo(dialog));
  EXPECT_EQ(error->text(), "Couldn’t write the login item (Not a directory).");

  // Opened again, the dialog starts afresh: no error, the toggle as the entry is.
  button(*dialog, "Done")->click();
  // The old dialog must be gone, or openSettings() could return it again with its error still
  // showing.
  deleteLater();
  std::filesystem::remove(folder);
  // Enabled behind the dialog's back, so a checked toggle proves that the new dialog read the
  // entry itself.
  ASSERT_TRUE(autostart.setEnabled(true).has_value());
  // `login` and `error` belonged to the previous dialog and must not be used after this point.
  dialog = &openSettings();
  EXPECT_TRUE(toggle(*dialog, "Open Pavo Host at login")->isChecked());
  EXPECT_FALSE(dialog->findChild<QLabel*>("loginError")->isVisibleTo(dialog));
}

}  // namespace
}  // namespace pavo::testing
