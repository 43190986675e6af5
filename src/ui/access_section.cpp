#include "ui/access_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/style.h"

namespace pavo::ui {
namespace {

constexpr int symbolSize = 18;

}  // namespace

AccessSection::AccessSection(Removal remove, QWidget* parent)
    : QWidget(parent), remove_(std::move(remove)), rows_(new QWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(rows_);
  revoke_ = style::button("Revoke All Devices", "destructive", this);
  revoke_->setObjectName("revokeAll");
  connect(revoke_, &QPushButton::clicked, this, [this] { remove_(std::nullopt, true); });
  layout->addWidget(revoke_, 0, Qt::AlignLeft);
}

void AccessSection::refresh(const AccessList& access) {
  if (shown_ == access) return;
  shown_ = access;
  // The pressed "Remove" may be among the old rows: they go once its signal has returned.
  rows_->hide();
  rows_->deleteLater();
  rows_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, rows_);
  for (const auto& device : access.devices) addDevice(device);
  if (access.previousBuild) addEarlierPairings();
  if (access.devices.empty() && !access.previousBuild) {
    rowsLayout_->addWidget(style::secondaryLabel("Show a pairing code to add a device.", rows_));
  }
  rows_->show();
  orderTabs();
}

// New widgets join the end of the window's Tab order, after every later section: the rows'
// "Remove" buttons are moved back to just before "Revoke All Devices", in list order, after
// the control that Tab reaches before it (Qt orders only controls that take focus).
void AccessSection::orderTabs() {
  QWidget* before = revoke_->previousInFocusChain();
  while (before != window() && before->focusPolicy() == Qt::NoFocus) {
    before = before->previousInFocusChain();
  }
  if (before == window()) return;
  for (auto* remove : rows_->findChildren<QPushButton*>()) {
    QWidget::setTabOrder(before, remove);
    before = remove;
  }
  QWidget::setTabOrder(before, revoke_);
}

void AccessSection::row(const QString& symbol, const QString& name, const QString& detail,
                        std::function<void()> remove) {
  auto* line = new QWidget(rows_);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* icon = new QLabel(line);
  icon->setPixmap(icons::symbol(symbol, palette().color(QPalette::WindowText), symbolSize,
                                devicePixelRatioF()));
  layout->addWidget(icon);
  auto* title = style::label(name, line);
  title->setObjectName("accessName");
  layout->addWidget(title, 1);
  if (!detail.isEmpty()) layout->addWidget(style::secondaryLabel(detail, line));
  auto* button = style::button("Remove", "", line);
  // Read out beside the row, so "Remove" says whose access it removes.
  button->setAccessibleDescription(name);
  connect(button, &QPushButton::clicked, this, std::move(remove));
  layout->addWidget(button);
  rowsLayout_->addWidget(line);
}

// The click handler keeps its own copy of the device, because it runs long after the list passed
// to refresh() may be gone.
void AccessSection::addDevice(const Device& device) {
  row("iphone.and.ipad", QString::fromStdString(device.name),
      QString::fromStdString(device.address), [this, device] { remove_(device, false); });
}

void AccessSection::addEarlierPairings() {
  row("key", "Earlier pairings", {}, [this] { remove_(std::nullopt, false); });
  rowsLayout_->addWidget(style::secondaryLabel(
      "Earlier builds shared one key. Scan a new code on each device, then remove this group.",
      rows_));
}

}  // namespace pavo::ui
