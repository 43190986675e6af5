/*
 * Paints a checkable button as a sliding switch. The base class holds the on/off state and handles
 * input; this code supplies the size and draws the track, knob and focus ring from that state.
 */
#include "ui/switch_button.h"

#include <QPainter>
#include <QSignalBlocker>

#include "ui/style.h"

namespace pavo::ui {
namespace {

// Room around the track for the focus ring.
constexpr qreal ringGap = 3;

}  // namespace

SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setAccessibleName(accessibleName);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void showChecked(QAbstractButton* button, bool on) {
  if (button->isChecked() == on) return;
  // Blocks signals until the function returns; the button still repaints itself.
  QSignalBlocker quiet(button);
  button->setChecked(on);
}

QSize SwitchButton::sizeHint() const {
  return {48, 30};
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At the hinted 48 x 30 the track is 42 x 24 and the knob 20 wide, with its left edge at 5 when
  // off and 45 - 2 - 20 = 23 when on.
  QRectF track = QRectF(rect()).adjusted(ringGap, ringGap, -ringGap, -ringGap);
  qreal radius = track.height() / 2;
  if (hasFocus()) {
    // The 2 px pen is centred 2 px outside the track, so it covers 1 to 3 px and just fits in
    // ringGap.
    QRectF ring = track.adjusted(-2, -2, 2, 2);
    painter.setPen(QPen(style::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
  }
  QColor fill = isChecked() ? style::accent() : QColor(255, 255, 255, 60);
  if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  qreal knob = track.height() - 4;
  qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace pavo::ui
