#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace pavo::ui {

// The app's one look, the same whatever the system's light or dark choice: light text on the
// dark gradient, in the host window and in Devices & Settings alike. Every text colour here
// reads at 4.5:1 or more on every background it is drawn on (tests/ui/style_test.cpp).
namespace style {

QColor accent();  // sRGB (0.52, 0.96, 0.86)
QColor warning();
QColor gradientTop();
QColor gradientBottom();

// Texts, as drawn over the backgrounds below (alpha over them).
QColor text();
QColor secondaryText();
QColor disabledText();
QColor onAccent();     // on an accent-filled button
QColor destructive();  // "Revoke All Devices"
// Backgrounds over the gradient.
QColor panelFill();
QColor buttonFill();
QColor destructiveHover();
QColor disabledButtonFill();

// The palette of the app's windows, for what the style sheet does not draw (check box
// indicators, pop-up lists, the confirmation's window).
QPalette palette();
// What the app's own widgets look like on the gradient.
QString sheet();
// Takes `window` (the host window's content, or a dialog) into the app's look.
void apply(QWidget* window);
// Fills `widget` with the gradient; call from its paintEvent.
void paintBackground(QWidget* widget);

// A label showing `text` literally (device names and notices are never markup).
QLabel* label(const QString& text, QWidget* parent);
QLabel* secondaryLabel(const QString& text, QWidget* parent);
QFrame* panel(QWidget* parent);
// "prominent" (filled with the accent), "link" (text only), "small", "destructive" or ""
// (plain).
QPushButton* button(const QString& text, const char* kind, QWidget* parent);

}  // namespace style
}  // namespace pavo::ui
