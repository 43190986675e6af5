#pragma once

#include <QAbstractButton>

namespace pavo::ui {

// An on/off switch without a visible label; give it an accessible name. Assistive technology
// sees a check box, and "clicked" fires only when the user flips it.
class SwitchButton final : public QAbstractButton {
 public:
  SwitchButton(const QString& accessibleName, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pavo::ui
