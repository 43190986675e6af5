/*
 * Builds the tray item and its menu once, in the constructor, and afterwards rewrites only what
 * depends on the host model. Menu presses go either straight to the model, to end the session or
 * switch sharing, or to the callbacks moved out of the Actions argument. The model is not watched
 * from here, so the texts, the visibility and the icon are as current as the last refresh().
 */
#include "ui/host_menu.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include "ui/icons.h"

namespace pavo::ui {
namespace {

// The first state that holds wins, so the order ranks them: a connected host that is also
// forwarding reads "Microphone active".
QString statusText(const HostModel& model) {
  if (model.forwarding()) return "Microphone active";
  if (model.connected()) return "Sharing this computer";
  if (model.listening()) return "Listening on Tailscale";
  return "Offline";
}

// Listening and offline share "waveform"; only the status line tells them apart.
QString symbolName(const HostModel& model) {
  if (model.forwarding()) return "mic.fill";
  if (model.connected()) return "display.2";
  return "waveform";
}

}  // namespace

// The tray icon is the menu's child, so menu_ has to be declared, and thereby initialised, before
// tray_.
HostMenu::HostMenu(HostModel& model, Actions actions)
    : model_(model), menu_(std::make_unique<QMenu>()), tray_(new QSystemTrayIcon(menu_.get())) {
  menu_->setObjectName("hostMenu");
  status_ = menu_->addAction(QString());
  status_->setEnabled(false);
  disconnect_ = menu_->addAction("Disconnect device");
  QObject::connect(disconnect_, &QAction::triggered,
                   [this] { model_.endSession(HostModel::endedByHost); });
  QObject::connect(menu_->addAction("Show Pavo Host"), &QAction::triggered,
                   [show = std::move(actions.showWindow)] { show(); });
  showCode_ = menu_->addAction("Show pairing code…");
  QObject::connect(showCode_, &QAction::triggered,
                   [show = std::move(actions.showCode)] { show(); });
  // "&&": not a mnemonic.
  QObject::connect(menu_->addAction("Devices && Settings…"), &QAction::triggered,
                   [manage = std::move(actions.manage)] { manage(); });
  hosting_ = menu_->addAction(QString());
  QObject::connect(hosting_, &QAction::triggered, [this] { model_.setSharing(!model_.sharing()); });
  menu_->addSeparator();
  QObject::connect(menu_->addAction("Quit Pavo Host"), &QAction::triggered,
                   [quit = std::move(actions.quit)] { quit(); });

  tray_->setToolTip("Pavo Host");
  tray_->setContextMenu(menu_.get());
  // A plain click opens the same menu, as the menu bar item it stands for would.
  QObject::connect(tray_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
                   });
  // symbol_ starts empty and so differs from each name symbolName() can give: this first call sets
  // an icon before the item is shown.
  refresh();
  tray_->show();
}

// Defined here because deleting the QMenu needs its full type, which the header only forward
// declares.
HostMenu::~HostMenu() = default;

void HostMenu::refresh() {
  status_->setText(statusText(model_));
  disconnect_->setVisible(model_.connected());
  // As the window's button: a code can be made while listening, unless a test or a viewer
  // holds the host.
  showCode_->setEnabled(model_.listening() && !model_.testing() && !model_.connected());
  hosting_->setText(model_.sharing() ? "Stop hosting" : "Start hosting");
  // Building the icon renders the glyph at several sizes, so a refresh that keeps the glyph skips
  // it.
  if (auto name = symbolName(model_); name != symbol_) {
    symbol_ = name;
    QColor glyph = QGuiApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(icons::trayIcon(symbol_, glyph));
  }
}

}  // namespace pavo::ui
