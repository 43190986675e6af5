#include "ui/desktop_ui.h"

#include <QSystemTrayIcon>

#include "ui/host_menu.h"
#include "ui/host_view.h"
#include "ui/host_window.h"
#include "ui/session_notices.h"

namespace pavo {

DesktopUi::DesktopUi(UiServices services) : services_(std::move(services)) {
  // Without a tray the window is the only way back, so it is shown and never hidden.
  bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  window_ = std::make_unique<ui::HostWindow>(services_, !tray);
  menu_ = std::make_unique<ui::HostMenu>(
      services_.model, ui::HostMenu::Actions{.showWindow = [this] { showWindow(); },
                                             .showCode = [this] { showCode(); },
                                             .manage = [this] { manage(); },
                                             .quit = [this] { services_.quit(); }});
  if (services_.notifications) {
    notices_ = std::make_unique<ui::SessionNotices>(services_.model, *services_.notifications);
  }
  changes_ = services_.model.onChange([this] { refresh(); });
  refresh();
  if (!tray) showWindow();
}

DesktopUi::~DesktopUi() = default;

void DesktopUi::showWindow() {
  window_->present();
}

void DesktopUi::showCode() {
  showWindow();
  window_->view().showCode();
}

void DesktopUi::manage() {
  showWindow();
  window_->view().manage();
}

void DesktopUi::refresh() {
  menu_->refresh();
  window_->view().refresh();
  if (notices_) notices_->refresh();
}

}  // namespace pavo
