/*
 * Turns model changes into desktop notifications by comparing the model with what was already
 * announced. session_ holds the handle of the notice on display and known_ the last device list,
 * so calling refresh() again without a change posts nothing.
 */
#include "ui/session_notices.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace pavo::ui {

SessionNotices::SessionNotices(HostModel& model, Notifications& notifications)
    : model_(model), notifications_(notifications) {
  refresh();
}

SessionNotices::~SessionNotices() {
  if (session_) notifications_.withdraw(*session_);
}

void SessionNotices::refresh() {
  refreshSession();
  refreshDevices();
}

void SessionNotices::refreshSession() {
  bool viewing = model_.connected() && !model_.testing();
  if (!viewing) {
    // Empties session_ along with the withdrawal, so the next session is announced afresh.
    if (session_) notifications_.withdraw(*std::exchange(session_, std::nullopt));
    return;
  }
  if (session_) return;
  // The earlier builds' shared key names no device.
  auto device = model_.sessionDevice();
  QString name = device ? QString::fromStdString(device->name) : QString("A paired device");
  // The notice can outlive the model, so its action holds only a weak pointer; once the model is
  // gone, pressing "Disconnect" does nothing.
  std::weak_ptr<HostModel> weak = model_.weak_from_this();
  session_ = notifications_.show({.summary = name + " is viewing this screen",
                                  .body = "Pavo Host shares this computer’s screen.",
                                  .action = "Disconnect",
                                  .resident = true},
                                 [weak] {
                                   if (auto model = weak.lock()) {
                                     model->endSession(HostModel::endedByHost);
                                   }
                                 });
}

void SessionNotices::refreshDevices() {
  // The first list read is what was paired before; only later additions are news.
  if (!model_.loaded()) return;
  const auto& devices = model_.access().devices;
  if (known_) {
    for (const auto& device : devices) {
      // Compared by key, so a renamed device is not news. With A known and A and B listed, only B
      // is announced.
      bool seen = std::any_of(known_->begin(), known_->end(),
                              [&](const Device& old) { return old.key == device.key; });
      if (seen) continue;
      notifications_.show(
          {.summary = QString::fromStdString(device.name) + " paired with this computer",
           .body = "It connects with its own key from now on.",
           .action = {},
           .resident = false},
          {});
    }
  }
  // Replaces the whole list, so a device that was removed and is later paired again is announced
  // again.
  known_ = devices;
}

}  // namespace pavo::ui
