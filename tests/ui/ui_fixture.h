#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_dispatch_fixture.h"
#include "ui/desktop_ui.h"

namespace pavo::testing {

// A table case's name as a test name: letters and digits, the rest as "_".
struct ParameterName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (auto& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

// A login item that answers as the test says.
struct FakeLoginItem final : LoginItem {
  bool on = false;
  LoginItem::Status status = Status::enabled;
  std::optional<std::string> failure;
  std::vector<bool> calls;

  bool enabled() override { return on; }
  Result<Status> setEnabled(bool value) override {
    calls.push_back(value);
    if (failure) return PavoError{*failure};
    if (!value) {
      on = false;
      return Status::notRegistered;
    }
    on = status == Status::enabled;
    return status;
  }
};

// The desktop app's views over a real controller on the fakes of the host tests. The widgets
// are found as a user sees them: by their text, and only while visible.
class UiTest : public HostDispatchTest {
 protected:
  ~UiTest() override { ui.reset(); }

  void makeUi(bool virtualAvailable = true) {
    ui = std::make_unique<DesktopUi>(
        UiServices{*host, defaults, *loginItem, virtualAvailable, [this] { ++quits; }, loop});
  }

  static QWidget* topLevel(const QString& name) {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name) return widget;
    }
    return nullptr;
  }
  QWidget& window() {
    auto* found = topLevel("host");
    EXPECT_NE(found, nullptr);
    return *found;
  }
  QMenu& menu() { return *static_cast<QMenu*>(topLevel("hostMenu")); }
  QSystemTrayIcon& tray() { return *menu().findChild<QSystemTrayIcon*>(); }

  // The visible widgets of a type under `root` whose text is `text`.
  template <typename T>
  static std::vector<T*> visible(QWidget& root, const QString& text) {
    std::vector<T*> found;
    for (auto* widget : root.findChildren<T*>()) {
      if (widget->text() == text && widget->isVisibleTo(&root)) found.push_back(widget);
    }
    return found;
  }
  // What assistive technology, and so a user, reads on a widget.
  static QString accessibleName(QWidget* widget) {
    auto* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
  }
  // Buttons by the text shown, so "&&" reads as "&".
  static std::vector<QAbstractButton*> buttons(QWidget& root, const QString& text) {
    std::vector<QAbstractButton*> found;
    for (auto* widget : root.findChildren<QAbstractButton*>()) {
      if (accessibleName(widget) == text && widget->isVisibleTo(&root)) found.push_back(widget);
    }
    return found;
  }
  static bool shows(QWidget& root, const QString& text) {
    return !visible<QLabel>(root, text).empty() || !buttons(root, text).empty();
  }
  // The one visible button with this text; a failure and none when there is not exactly one.
  static QAbstractButton* button(QWidget& root, const QString& text) {
    auto found = buttons(root, text);
    EXPECT_EQ(found.size(), 1u) << text.toStdString();
    return found.size() == 1 ? found.front() : nullptr;
  }
  static QString label(QWidget& root, const char* objectName) {
    auto* found = root.findChild<QLabel*>(objectName);
    EXPECT_NE(found, nullptr) << objectName;
    return found ? found->text() : QString();
  }

  // An item's text as the menu shows it, so "&&" reads as "&".
  static QString shownText(const QAction* action) {
    return QString(action->text()).replace("&&", "&");
  }
  // The menu's visible items in order, a divider as "—".
  std::vector<std::string> menuItems() {
    std::vector<std::string> items;
    for (auto* action : menu().actions()) {
      if (!action->isVisible()) continue;
      items.push_back(action->isSeparator() ? "—" : shownText(action).toStdString());
    }
    return items;
  }
  QAction* menuItem(const QString& text) {
    for (auto* action : menu().actions()) {
      if (shownText(action) == text && action->isVisible()) return action;
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
    return nullptr;
  }

  // "Devices & Settings…" pressed: the dialog it opened.
  QDialog& openSettings() {
    if (auto* devices = button(window(), "Devices & Settings…")) devices->click();
    auto* dialog = window().findChild<QDialog*>("settings");
    EXPECT_NE(dialog, nullptr);
    return *dialog;
  }
  QDialog* settings() { return window().findChild<QDialog*>("settings"); }
  QMessageBox* confirmation() {
    auto* dialog = settings();
    return dialog ? dialog->findChild<QMessageBox*>("revokeConfirmation") : nullptr;
  }
  // Lets closed dialogs and replaced rows go.
  static void deleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  FakeLoginItem fakeLogin;
  LoginItem* loginItem = &fakeLogin;
  int quits = 0;
  std::unique_ptr<DesktopUi> ui;
};

}  // namespace pavo::testing
