#pragma once

#include <functional>

#include <QDialog>
#include <optional>
#include <string>

#include "host/host_model.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace pavo {
struct UiServices;
}  // namespace pavo

namespace pavo::ui {

class AccessSection;

// "Devices & Settings", modal over the host window: the paired devices, the hosting
// preferences, the Pavo Display preferences where a virtual display can be made, and the Sky
// note. Made afresh each time it opens and deleted when it closes.
class DevicesAndSettingsDialog final : public QDialog {
 public:
  static constexpr int width = 480;
  static constexpr int height = 520;

  DevicesAndSettingsDialog(UiServices& services, QWidget* parent);

  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeTitle();
  QWidget* makeForm();
  void addSection(QVBoxLayout* form, const QString& title, QWidget* content);
  QWidget* makeHosting();
  QWidget* makeDisplays();
  QWidget* makeSky();
  QCheckBox* toggle(const QString& text, QWidget* parent, std::function<void(bool)> set);
  void setAtLogin(bool on);
  void confirm(std::optional<Device> choice, bool all);
  void revoke();

  UiServices& services_;
  bool atLogin_;
  std::optional<std::string> error_;
  std::optional<Device> choice_;
  bool revokeAll_ = false;
  AccessSection* access_ = nullptr;
  QCheckBox* login_ = nullptr;
  QLabel* loginError_ = nullptr;
  QCheckBox* allowResize_ = nullptr;
  QCheckBox* allowDisplay_ = nullptr;
  QCheckBox* allowPrimary_ = nullptr;
  QCheckBox* preferMain_ = nullptr;
};

}  // namespace pavo::ui
