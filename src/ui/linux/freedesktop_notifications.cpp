/*
 * Sends notifications over D-Bus and matches the service's later replies and signals to the
 * handles given to callers. show() returns a handle at once and keeps an entry in shown_ with id
 * 0; the reply then brings the service's id, which answered() stores. Both signals look the entry
 * up by that id. An entry goes when its notification is withdrawn, reported closed or answered
 * with an error.
 */
#include "ui/linux/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace pavo::ui {
namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";
const QString interface = "org.freedesktop.Notifications";
const QString actionKey = "pavo-action";

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {
  // These signals may concern other programs' notifications too, so the slots act only on an id
  // found in shown_.
  bus_.connect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(service, path, interface, "NotificationClosed", this,
               SLOT(notificationClosed(uint, uint)));
}

// What is still on screen goes with the app.
FreedesktopNotifications::~FreedesktopNotifications() {
  for (const auto& [handle, shown] : shown_) {
    if (shown.id != 0) close(shown.id);
  }
}

Notifications::Handle FreedesktopNotifications::show(const Notification& notification,
                                                     std::function<void()> pressed) {
  Handle handle = next_++;
  shown_[handle] = Shown{std::move(pressed)};
  QStringList actions;
  // The service takes actions as pairs of key and label. The key comes back in ActionInvoked; an
  // empty list means no button.
  if (!notification.action.isEmpty()) actions << actionKey << notification.action;
  QVariantMap hints{{"desktop-entry", "pavo-host"}};
  if (notification.resident) hints.insert("resident", true);
  // The arguments below must keep the order and types Notify expects, hence the explicit uint and
  // QString. The uint(0) asks for a new notification instead of replacing one.
  auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
  // A resident notification never times out; the others take the server's default.
  call << QString("Pavo Host") << uint(0) << QString("pavo-host") << notification.summary
       << notification.body << actions << hints << (notification.resident ? 0 : -1);
  // As a child of this object the watcher dies with it, so a late reply cannot reach a destroyed
  // object.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, handle](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint> reply = *done;
            done->deleteLater();
            if (reply.isError()) {
              shown_.erase(handle);  // no service: nothing showed, nothing to say
              return;
            }
            answered(handle, reply.value());
          });
  return handle;
}

// Settles a withdrawal that came before the reply: show() gives handle 1, withdraw(1) only sets
// the flag, then the reply brings id 42, which is closed here and its entry erased.
void FreedesktopNotifications::answered(Handle handle, uint id) {
  auto found = shown_.find(handle);
  if (found == shown_.end()) return;
  if (found->second.withdrawn) {
    close(id);
    shown_.erase(found);
    return;
  }
  found->second.id = id;
}

void FreedesktopNotifications::withdraw(Handle handle) {
  auto found = shown_.find(handle);
  if (found == shown_.end()) return;
  if (found->second.id == 0) {
    // Not answered yet: closed once it is.
    found->second.withdrawn = true;
    return;
  }
  close(found->second.id);
  shown_.erase(found);
}

// The reply is not awaited or checked, so callers drop their entry without knowing the outcome.
void FreedesktopNotifications::close(uint id) {
  auto call = QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
  call << id;
  bus_.asyncCall(call);
}

void FreedesktopNotifications::actionInvoked(uint id, const QString& key) {
  if (key != actionKey) return;
  for (auto& [handle, shown] : shown_) {
    if (shown.id != id || !shown.pressed) continue;
    // The press may withdraw this very notification.
    auto pressed = shown.pressed;
    // Withdrawing erases the entry and the function stored in it, so the copy is what runs, and
    // the return leaves the loop before the erased element is used again.
    pressed();
    return;
  }
}

// After a close() of our own from withdraw() the entry is already gone, and the signal finds no
// match.
void FreedesktopNotifications::notificationClosed(uint id, uint) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->second.id == id) {
      shown_.erase(it);
      return;
    }
  }
}

}  // namespace pavo::ui
