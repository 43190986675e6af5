#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace pavo::ui {

// The host window's look: colours on the dark gradient, panels, secondary text.
namespace style {

QColor accent();  // sRGB (0.52, 0.96, 0.86)
QColor warning();
QColor gradientTop();
QColor gradientBottom();
// What the host window's own widgets look like on the gradient.
QString hostSheet();

// A label showing `text` literally (device names and notices are never markup).
QLabel* label(const QString& text, QWidget* parent);
QLabel* secondaryLabel(const QString& text, QWidget* parent);
QFrame* panel(QWidget* parent);
// "prominent" (filled with the accent), "link" (text only), "small" or "" (plain).
QPushButton* button(const QString& text, const char* kind, QWidget* parent);

}  // namespace style
}  // namespace pavo::ui
