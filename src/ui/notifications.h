#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace pavo::ui {

// A desktop notification as the app shows it.
struct Notification {
  QString summary;
  QString body;
  QString action;         // the label of its one button; empty for none
  bool resident = false;  // stays until withdrawn, instead of timing out
};

// What shows the app's notifications (the freedesktop notification service on Linux). Main
// (GUI) thread only; `pressed` runs there too.
class Notifications {
 public:
  using Handle = std::uint64_t;

  virtual ~Notifications() = default;
  // Shows `notification`; `pressed` runs when its button is pressed. Where no service answers
  // nothing shows and nothing is reported: the app works the same without.
  virtual Handle show(const Notification& notification, std::function<void()> pressed) = 0;
  // Takes it away, also before it showed; an unknown handle is ignored.
  virtual void withdraw(Handle handle) = 0;
};

}  // namespace pavo::ui
