#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace pavo {
struct UiServices;
}  // namespace pavo

namespace pavo::ui {

class DevicesAndSettingsDialog;
class PairingPanel;
class ReadinessPanel;
class SwitchButton;

// The host window's content, top to bottom: the header with the status and the "Host" switch,
// the readiness panel, the pairing panel and the footer. It keeps no state of the host's: every
// refresh re-reads the model.
class HostView final : public QWidget {
 public:
  static constexpr int width = 570;

  HostView(UiServices& services, QWidget* parent);

  void refresh();
  // "Devices & Settings…": a fresh dialog each time, over the window.
  void manage();
  // "Show pairing code…" from the tray: a new code unless one is live, focus on "Hide code".
  void showCode();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeFooter();
  void refreshHeader();
  void refreshFooter();

  UiServices& services_;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
  SwitchButton* switch_ = nullptr;
  ReadinessPanel* readiness_ = nullptr;
  PairingPanel* pairing_ = nullptr;
  QLabel* footer_ = nullptr;
  QPushButton* test_ = nullptr;
  QPointer<DevicesAndSettingsDialog> dialog_;
};

}  // namespace pavo::ui
