/*
 * Draws a checkable button as a pill-shaped track with a round knob, working out the geometry from
 * the widget's current size and state at each paint.
 */
#include "ui/switch_button.h"

#include <QPainter>

#include "ui/style.h"

namespace pavo::ui {

SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setAccessibleName(accessibleName);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize SwitchButton::sizeHint() const {
  return {42, 24};
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  qreal radius = track.height() / 2;
  QColor fill = isChecked() ? style::accent() : QColor(255, 255, 255, 60);
  if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
  painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 1.5) : Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  // At the hinted 42 by 24 the track is 40 by 22 and starts at 1, so the knob is 18 wide and sits
  // at x 3 when off, 21 when on.
  qreal knob = track.height() - 4;
  qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace pavo::ui
