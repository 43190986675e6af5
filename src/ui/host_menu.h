#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "host/host_model.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace pavo::ui {

// The tray item "Pavo Host" and its menu: the status line, "Disconnect device" while a viewer
// is connected, "Show Pavo Host", "Show pairing code…", "Devices & Settings…", the hosting
// switch and "Quit Pavo Host".
class HostMenu {
 public:
  // What the menu's items do beyond the controller's own operations.
  struct Actions {
    std::function<void()> showWindow;
    std::function<void()> showCode;  // the window with a pairing code
    std::function<void()> manage;    // the window with Devices & Settings over it
    std::function<void()> quit;
  };

  HostMenu(HostModel& model, Actions actions);
  ~HostMenu();
  HostMenu(const HostMenu&) = delete;
  HostMenu& operator=(const HostMenu&) = delete;

  // Re-reads the model.
  void refresh();

 private:
  HostModel& model_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_;  // the menu's child
  QAction* status_ = nullptr;
  QAction* disconnect_ = nullptr;
  QAction* showCode_ = nullptr;
  QAction* hosting_ = nullptr;
  QString symbol_;  // what the tray shows: "mic.fill", "display.2" or "waveform"
};

}  // namespace pavo::ui
