#pragma once

#include <QFrame>
#include <functional>

#include "host/host_model.h"
#include "settings/defaults_store.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pavo::ui {

// What this computer needs before a viewer can use it: one row per requirement, met or with a
// button that does the nearest useful thing here, then the "Sky shortcut" picker.
class ReadinessPanel final : public QFrame {
 public:
  // `openTailscale` starts the Tailscale client; without one the download page opens.
  // `addVoiceDevice` sets up the loopback microphone; without one "Get driver" only explains.
  ReadinessPanel(HostModel& model, DefaultsStore& defaults, std::function<void()> openTailscale,
                 std::function<void()> addVoiceDevice, QWidget* parent);

  void refresh();

 private:
  struct Row {
    QLabel* symbol = nullptr;
    QLabel* detail = nullptr;
    QPushButton* button = nullptr;
    bool met = false;
    bool drawn = false;
  };

  Row makeRow(const QString& title, QPushButton* button, bool withDetail);
  void showRow(Row& row, bool met);
  QWidget* makePicker();

  HostModel& model_;
  DefaultsStore& defaults_;
  QLabel* heading_;
  Row tailscale_;
  Row screen_;
  Row control_;
  Row audio_;
  QComboBox* shortcut_ = nullptr;
};

}  // namespace pavo::ui
