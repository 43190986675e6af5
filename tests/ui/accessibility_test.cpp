// The views as a keyboard user and a screen reader meet them: the switches flipped by their
// accessible Toggle action (what AT-SPI's DoAction reaches), the Tab order, focus after a
// page change, the focus rings and the names of what is only drawn.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <string_view>

#include "ui/ui_fixture.h"

namespace pavo::testing {
namespace {

class Accessibility : public UiTest {
 protected:
  // A paired phone and the key earlier builds shared.
  void storeDeviceAndEarlierKey() {
    AccessList list;
    ASSERT_TRUE(list.add("Ada’s iPhone", phoneAddress, keyOf(1)).has_value());
    list.previousBuild = keyOf(9);
    auto encoded = encodeAccessList(list);
    ASSERT_TRUE(encoded.has_value());
    vault.item = *encoded;
  }

  // What a screen reader's Toggle does: the action by its accessible name.
  static bool toggleByAction(QWidget* widget) {
    auto* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible || !accessible->actionInterface()) return false;
    auto* actions = accessible->actionInterface();
    if (!actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) return false;
    actions->doAction(QAccessibleActionInterface::toggleAction());
    return true;
  }

  static QAbstractButton* checkBox(QWidget& root, const QString& text) {
    auto found = visible<QCheckBox>(root, text);
    EXPECT_EQ(found.size(), 1u) << text.toStdString();
    return found.empty() ? nullptr : found.front();
  }

  // What a screen reader announces a control by: its name, or for a list its label (on Linux a
  // combo box's name is its current value, and its label comes by relation).
  static QString spokenName(QWidget* widget) {
    auto* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible) return {};
    if (qobject_cast<QComboBox*>(widget)) {
      for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
        return label->text(QAccessible::Name);
      }
    }
    return accessible->text(QAccessible::Name);
  }

  // The names Tab visits in `root`, starting on `first`, until it comes back there. Focus
  // moves only within the active window.
  static std::vector<std::string> tabStops(QWidget& root, QWidget* first) {
    root.activateWindow();
    QApplication::setActiveWindow(&root);
    first->setFocus(Qt::TabFocusReason);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
      QWidget* focused = QApplication::focusWidget();
      if (!focused || (i > 0 && focused == first)) break;
      names.push_back(spokenName(focused).toStdString());
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(focused, &tab);
    }
    return names;
  }
};

class Toggling;
using Reading = bool (Toggling::*)();

struct ToggleCase {
  const char* name;
  const char* control;          // the switch's accessible name
  bool inSettings;              // in Devices & Settings, else the host window
  Reading setting;              // the setting, in the controller and as stored
  std::string_view ahead = {};  // a key that must be on for the control to be enabled
  std::string_view ahead2 = {};
};
void PrintTo(const ToggleCase& c, std::ostream* out) {
  *out << c.name;
}

class Toggling : public Accessibility, public ::testing::WithParamInterface<ToggleCase> {
 public:
  bool hosting() { return host->listening() && defaults.settings().hosting; }
  bool login() { return fakeLogin.on; }
  bool matchDisplay() { return host->allowResize() && defaults.settings().allowResize; }
  bool pavoDisplay() { return host->allowPavoDisplay() && defaults.settings().allowPavoDisplay; }
  bool pavoPrimary() { return host->allowPavoPrimary() && defaults.settings().allowPavoPrimary; }
  bool pavoMain() { return host->preferPavoMain() && defaults.settings().preferPavoMain; }
};

using T = Toggling;
const ToggleCase toggleCases[] = {
    {"host switch", "Host", false, &T::hosting},
    {"login", "Open Pavo Host at login", true, &T::login},
    {"match display", "Allow Match Display", true, &T::matchDisplay},
    {"separate display", "Allow a separate Pavo display", true, &T::pavoDisplay},
    {"main display", "Allow making Pavo the main display", true, &T::pavoPrimary,
     DefaultsStore::allowPavoDisplayKey},
    {"start on Pavo", "Start on Pavo Display", true, &T::pavoMain,
     DefaultsStore::allowPavoDisplayKey, DefaultsStore::allowPavoPrimaryKey},
};

TEST_P(Toggling, TheToggleActionChangesTheSettingAsAClickWould) {
  const ToggleCase& c = GetParam();
  for (auto key : {c.ahead, c.ahead2}) {
    if (!key.empty()) {
      ASSERT_TRUE(defaults.set(key, true).has_value());
    }
  }
  start();
  makeUi(true);
  QAbstractButton* control = c.inSettings ? checkBox(openSettings(), c.control)
                                          : window().findChild<QAbstractButton*>("hostSwitch");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(accessibleName(control), c.control);
  ASSERT_TRUE(control->isEnabled());
  bool before = (this->*c.setting)();
  EXPECT_EQ(control->isChecked(), before);

  ASSERT_TRUE(toggleByAction(control));
  EXPECT_EQ((this->*c.setting)(), !before);
  EXPECT_EQ(control->isChecked(), !before);
  if (c.setting == &T::hosting) {
    // The listener stopped and the choice is kept.
    EXPECT_FALSE(host->sharing());
    EXPECT_FALSE(host->listening());
    EXPECT_FALSE(defaults.settings().hosting);
    EXPECT_EQ(label(window(), "hostStatus"), "Hosting paused");
  }
  // Back again by a click: one change each, never two.
  control->click();
  EXPECT_EQ((this->*c.setting)(), before);
  EXPECT_EQ(control->isChecked(), before);
  if (c.setting == &T::login) {
    EXPECT_EQ(fakeLogin.calls, (std::vector<bool>{true, false}));
  }
}

INSTANTIATE_TEST_SUITE_P(UiToggle, Toggling, ::testing::ValuesIn(toggleCases), ParameterName{});

TEST_F(Accessibility, ARefusedLoginItemFlipsTheToggleBackQuietly) {
  fakeLogin.failure = "Couldn’t write the login item (Permission denied).";
  start();
  makeUi();
  QWidget* login = checkBox(openSettings(), "Open Pavo Host at login");
  ASSERT_TRUE(toggleByAction(login));
  EXPECT_FALSE(static_cast<QAbstractButton*>(login)->isChecked());
  // Showing the answer is not another request.
  EXPECT_EQ(fakeLogin.calls, std::vector<bool>{true});
}

TEST_F(Accessibility, TabFollowsTheDialogsLayoutAndStopsOnlyOnNamedControls) {
  storeDeviceAndEarlierKey();
  start();
  makeUi(true);
  QDialog& dialog = openSettings();
  QWidget* done = button(dialog, "Done");
  const std::vector<std::string> all = {"Done",
                                        "Remove",
                                        "Remove",
                                        "Revoke All Devices",
                                        "Open Pavo Host at login",
                                        "Allow Match Display",
                                        "Allow a separate Pavo display"};
  EXPECT_EQ(tabStops(dialog, done), all);
  // Rows made again after a change keep their place.
  buttons(dialog, "Remove")[1]->click();
  button(*confirmation(), "Revoke")->click();
  deleteLater();
  ASSERT_FALSE(host->access().previousBuild.has_value());
  EXPECT_EQ(
      tabStops(dialog, done),
      (std::vector<std::string>{"Done", "Remove", "Revoke All Devices", "Open Pavo Host at login",
                                "Allow Match Display", "Allow a separate Pavo display"}));
}

TEST_F(Accessibility, TheHostWindowsTabStopsAreAllNamed) {
  flags.trusted = false;
  start();
  makeUi();
  QWidget& root = window();
  auto stops = tabStops(root, root.findChild<QAbstractButton*>("hostSwitch"));
  EXPECT_EQ(stops, (std::vector<std::string>{"Host", "Allow", "Sky shortcut", "Show pairing code",
                                             "Test Host", "Devices & Settings…"}));
}

TEST_F(Accessibility, FocusFollowsThePairingCodeInAndOut) {
  start();
  makeUi();
  QWidget& root = window();
  root.activateWindow();
  QApplication::setActiveWindow(&root);
  QAbstractButton* show = button(root, "Show pairing code");
  show->setFocus(Qt::TabFocusReason);
  show->click();
  ASSERT_TRUE(host->invitation().has_value());
  QAbstractButton* hide = button(root, "Hide code");
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(root.focusWidget(), hide);
  hide->click();
  EXPECT_EQ(root.focusWidget(), button(root, "Show pairing code"));
}

// Every control that takes focus looks different with it.
TEST_F(Accessibility, EveryFocusableControlShowsAFocusRing) {
  storeDeviceAndEarlierKey();
  flags.trusted = false;
  start();
  makeUi(true);
  QDialog& dialog = openSettings();
  for (QWidget* root : {&window(), static_cast<QWidget*>(&dialog)}) {
    root->activateWindow();
    QApplication::setActiveWindow(root);
    for (auto* widget : root->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(root) || !widget->isEnabled() ||
          !(widget->focusPolicy() & Qt::TabFocus) || widget->window() != root) {
        continue;
      }
      SCOPED_TRACE(accessibleName(widget).toStdString());
      root->setFocus();
      widget->clearFocus();
      QImage plain = widget->grab().toImage();
      widget->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(widget->hasFocus());
      EXPECT_NE(widget->grab().toImage(), plain);
    }
  }
}

TEST_F(Accessibility, TheReadinessGlyphsSayReadyOrNotReady) {
  voice.loopbackInstalled = false;
  start();
  makeUi();
  std::vector<std::string> names;
  for (auto* glyph : window().findChildren<QLabel*>()) {
    auto name = accessibleName(glyph);
    if (name == "ready" || name == "not ready") names.push_back(name.toStdString());
  }
  // Tailscale, screen, input, the Sky microphone.
  EXPECT_EQ(names, (std::vector<std::string>{"ready", "ready", "ready", "not ready"}));
}

struct ConfirmCase {
  const char* name;
  int removeIndex;  // -1: "Revoke All Devices"
  QString says;
};
void PrintTo(const ConfirmCase& c, std::ostream* out) {
  *out << c.name;
}

class Confirming : public Accessibility, public ::testing::WithParamInterface<ConfirmCase> {};

const ConfirmCase confirmCases[] = {
    {"a device", 0, "“Ada’s iPhone” (100.101.102.104) loses access."},
    {"the earlier key", 1, "The key earlier builds shared loses access."},
    {"everything", -1, "Every paired device and the earlier builds’ key lose access."},
};

TEST_P(Confirming, TheConfirmationNamesWhatIsRemoved) {
  const ConfirmCase& c = GetParam();
  storeDeviceAndEarlierKey();
  start();
  makeUi();
  QDialog& dialog = openSettings();
  if (c.removeIndex < 0) {
    button(dialog, "Revoke All Devices")->click();
  } else {
    buttons(dialog, "Remove")[static_cast<std::size_t>(c.removeIndex)]->click();
  }
  QMessageBox* box = confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Revoke access and disconnect affected devices?");
  EXPECT_EQ(box->informativeText(), c.says);
  EXPECT_TRUE(shows(*box, c.says));
  if (c.removeIndex == 0) {
    EXPECT_EQ(buttons(dialog, "Remove")[0]->accessibleDescription(), "Ada’s iPhone");
  }
}

INSTANTIATE_TEST_SUITE_P(UiConfirm, Confirming, ::testing::ValuesIn(confirmCases), ParameterName{});

}  // namespace
}  // namespace pavo::testing
