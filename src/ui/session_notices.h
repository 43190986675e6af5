#pragma once

#include <optional>
#include <vector>

#include "host/host_model.h"
#include "ui/notifications.h"

namespace pavo::ui {

// Tells the desktop what a user away from the window should know: a session started ("NAME
// is viewing this screen", with "Disconnect", withdrawn when the session ends) and a device
// paired. The self-test's own loopback session is not announced. Main (GUI) thread only.
class SessionNotices {
 public:
  SessionNotices(HostModel& model, Notifications& notifications);
  ~SessionNotices();
  SessionNotices(const SessionNotices&) = delete;
  SessionNotices& operator=(const SessionNotices&) = delete;

  // After the model changed.
  void refresh();

 private:
  void refreshSession();
  void refreshDevices();

  HostModel& model_;
  Notifications& notifications_;
  std::optional<Notifications::Handle> session_;
  // The devices already known, once the access list has been read.
  std::optional<std::vector<Device>> known_;
};

}  // namespace pavo::ui
