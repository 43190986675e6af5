#pragma once

#include <QAbstractButton>

namespace pavo::ui {

// An on/off switch without a visible label; give it an accessible name. Assistive technology
// sees a check box. Listen to "toggled": a screen reader's Toggle action flips it without a
// click, and showChecked keeps the model's own updates from looking like the user's.
class SwitchButton final : public QAbstractButton {
 public:
  SwitchButton(const QString& accessibleName, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows `on` on a checkable button without emitting "toggled", so a handler of that signal
// hears only the user (a click, the keyboard or assistive technology).
void showChecked(QAbstractButton* button, bool on);

}  // namespace pavo::ui
