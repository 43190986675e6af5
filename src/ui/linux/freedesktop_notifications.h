#pragma once

#include <QDBusConnection>
#include <QObject>
#include <map>

#include "ui/notifications.h"

namespace pavo::ui {

// Notifications through the desktop's org.freedesktop.Notifications service on the session
// bus. Every call is asynchronous, so a slow or missing service never holds the window; where
// none answers, nothing shows. Main (GUI) thread only.
class FreedesktopNotifications final : public QObject, public Notifications {
  Q_OBJECT

 public:
  explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());
  ~FreedesktopNotifications() override;

  Handle show(const Notification& notification, std::function<void()> pressed) override;
  void withdraw(Handle handle) override;

 private slots:
  void actionInvoked(uint id, const QString& key);
  void notificationClosed(uint id, uint reason);

 private:
  struct Shown {
    std::function<void()> pressed;
    uint id = 0;  // the service's, once it answered
    bool withdrawn = false;
  };

  void answered(Handle handle, uint id);
  void close(uint id);

  QDBusConnection bus_;
  Handle next_ = 1;
  std::map<Handle, Shown> shown_;
};

}  // namespace pavo::ui
