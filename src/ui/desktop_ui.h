#pragma once

#include <functional>
#include <memory>

#include "host/host_model.h"
#include "runtime/main_loop.h"
#include "settings/defaults_store.h"
#include "settings/login_item.h"

namespace pavo {

namespace ui {
class HostMenu;
class HostWindow;
class Notifications;
class SessionNotices;
}  // namespace ui

struct UiServices {
  HostModel& model;
  DefaultsStore& defaults;     // skyMods
  LoginItem& loginItem;        // the "Open Pavo Host at login" toggle
  bool virtualAvailable;       // MonitorController::virtualAvailable() at start
  std::function<void()> quit;  // "Quit Pavo Host"
  // The model's loop: its clock times the invitation, and the countdown's 1 s timer runs on it.
  MainLoop& loop;
  // "Open Tailscale": starts the client (ui::openTailscale on Linux); none opens the download
  // page.
  std::function<void()> openTailscale = {};
  // "Get driver": sets up the loopback microphone (`pavo-host --add-voice-device`); none only
  // explains what is missing.
  std::function<void()> addVoiceDevice = {};
  // Where sessions and pairings are announced while the window may be away; none announces
  // nothing. Outlives the DesktopUi.
  ui::Notifications* notifications = nullptr;
};

// The tray item and the host window; the Devices & Settings dialog opens from the window.
// Listens to the model's changes for as long as it lives. Main (GUI) thread only.
class DesktopUi {
 public:
  explicit DesktopUi(UiServices services);
  ~DesktopUi();
  DesktopUi(const DesktopUi&) = delete;
  DesktopUi& operator=(const DesktopUi&) = delete;

  void showWindow();  // "Show Pavo Host": show, raise, activate
  void showCode();    // "Show pairing code…": the window, with a code
  void manage();      // "Devices & Settings…": the window, with the dialog over it

 private:
  void refresh();

  UiServices services_;
  std::unique_ptr<ui::HostWindow> window_;
  std::unique_ptr<ui::HostMenu> menu_;
  std::unique_ptr<ui::SessionNotices> notices_;
  // Last, so it ends first: no refresh reaches views being torn down.
  ChangeListeners::Subscription changes_;
};

}  // namespace pavo
