#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "access/access_list.h"

class QPushButton;
class QVBoxLayout;

namespace pavo::ui {

// "Access to this computer": a row per paired device and one for the earlier builds' key, each with
// "Remove", or the hint that there are none; then "Revoke All Devices". The rows are rebuilt
// only when the list changed.
class AccessSection final : public QWidget {
 public:
  // `device` is the device to remove, none the earlier builds' key; `all` revokes everything.
  using Removal = std::function<void(std::optional<Device> device, bool all)>;

  AccessSection(Removal remove, QWidget* parent);

  void refresh(const AccessList& access);

 private:
  void addDevice(const Device& device);
  void addEarlierPairings();
  void orderTabs();
  void row(const QString& symbol, const QString& name, const QString& detail,
           std::function<void()> remove);

  Removal remove_;
  QPushButton* revoke_ = nullptr;
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  std::optional<AccessList> shown_;
};

}  // namespace pavo::ui
