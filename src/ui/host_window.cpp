/*
 * Wraps one HostView in a top-level window that a close request never really closes: it is hidden
 * or minimised, and present() brings it back. Quitting goes through services.quit() instead, here
 * from the platform's quit shortcut.
 */
#include "ui/host_window.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/desktop_ui.h"
#include "ui/host_view.h"
#include "ui/icons.h"

namespace pavo::ui {

HostWindow::HostWindow(UiServices& services, bool closeMinimises)
    : view_(new HostView(services, this)), closeMinimises_(closeMinimises) {
  setObjectName("host");
  setWindowTitle("Pavo Host");
  setWindowIcon(QIcon(icons::appIcon(128)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window follows the layout's size hint, so it resizes when rows or pages appear or vanish,
  // and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(view_);
  // Without a tray the window is the only way to quit.
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  // Holds a reference, so the services must outlive the window.
  connect(quit, &QShortcut::activated, this, [&services] { services.quit(); });
}

void HostWindow::present() {
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void HostWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (closeMinimises_) {
    showMinimized();
  } else {
    hide();
  }
}

}  // namespace pavo::ui
