#pragma once

#include <QWidget>
#include <functional>

namespace pavo {
struct UiServices;
}  // namespace pavo

namespace pavo::ui {

class HostView;

// The window "host", titled "Pavo Host", sized to its content. Closing it hides it while a
// tray item can bring it back, and only minimises it where there is none.
class HostWindow final : public QWidget {
 public:
  HostWindow(UiServices& services, bool closeMinimises);

  HostView& view() { return *view_; }
  // Show, raise and activate.
  void present();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  HostView* view_;
  bool closeMinimises_;
};

}  // namespace pavo::ui
