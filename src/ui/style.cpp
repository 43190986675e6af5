/*
 * Holds the colours and turns them into a palette, a style sheet and ready-made widgets. The
 * widget helpers do no styling of their own: they set an object name or a property that selectors
 * in sheet() match, so the names on both sides have to agree. The look appears only inside a
 * window that was passed to apply(), and the gradient only where a widget paints it with
 * paintBackground().
 */
#include "ui/style.h"

#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVariant>

namespace pavo::ui::style {
namespace {

// Keeps the alpha, which QColor::name() would drop, so translucent colours go through here.
// panelFill() becomes "rgba(255, 255, 255, 18)".
QString css(const QColor& color) {
  return QString("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

}  // namespace

QColor accent() {
  return QColor::fromRgbF(0.52f, 0.96f, 0.86f);
}
QColor warning() {
  return QColor(255, 159, 10);
}
QColor gradientTop() {
  return QColor::fromRgbF(0.115f, 0.14f, 0.26f);
}
QColor gradientBottom() {
  return QColor::fromRgbF(0.045f, 0.05f, 0.092f);
}

QColor text() {
  return Qt::white;
}
// Each alpha keeps 4.5:1 at the lightest place its text is drawn, at the gradient's top:
// secondary text over a button on a panel, disabled text over a disabled button on a panel.
QColor secondaryText() {
  // 170 of 255 is about 67% white. Lowering it, or lightening a fill below, reduces the contrast.
  return QColor(255, 255, 255, 170);
}
QColor disabledText() {
  return QColor(255, 255, 255, 150);
}
QColor onAccent() {
  return QColor(0x0b, 0x1a, 0x17);
}
QColor destructive() {
  return QColor(0xff, 0x9d, 0x9d);
}
QColor destructiveHover() {
  // The destructive text colour at 38 of 255, about 15%, so the hover fill has the tint of its
  // label.
  return QColor(0xff, 0x9d, 0x9d, 38);
}
QColor panelFill() {
  return QColor(255, 255, 255, 18);
}
QColor buttonFill() {
  // Fills add up where they overlap: a button at 38 on a panel at 18 lets through 0.85 * 0.93 =
  // 0.79 of the gradient, so about 21% of what is seen is white.
  return QColor(255, 255, 255, 38);
}
// Fainter than an enabled button, so the disabled text can stay readable.
QColor disabledButtonFill() {
  // On a panel this comes to about 14% white, against 21% for an enabled button.
  return QColor(255, 255, 255, 20);
}

QPalette palette() {
  // Roles that are not set below keep the application palette's colours.
  QPalette made;
  const QColor base = gradientTop().darker(130);
  // The groups are filled alike except for the window, plain and button text, which turn fainter
  // when disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    bool disabled = group == QPalette::Disabled;
    QColor shown = disabled ? disabledText() : text();
    made.setColor(group, QPalette::Window, gradientBottom());
    made.setColor(group, QPalette::WindowText, shown);
    made.setColor(group, QPalette::Base, base);
    made.setColor(group, QPalette::AlternateBase, gradientTop());
    made.setColor(group, QPalette::Text, shown);
    made.setColor(group, QPalette::Button, gradientTop());
    made.setColor(group, QPalette::ButtonText, shown);
    made.setColor(group, QPalette::BrightText, Qt::white);
    made.setColor(group, QPalette::Highlight, accent());
    made.setColor(group, QPalette::HighlightedText, onAccent());
    made.setColor(group, QPalette::PlaceholderText, secondaryText());
    made.setColor(group, QPalette::Link, accent());
    made.setColor(group, QPalette::Light, gradientTop().lighter(160));
    made.setColor(group, QPalette::Midlight, gradientTop().lighter(130));
    made.setColor(group, QPalette::Mid, gradientTop());
    made.setColor(group, QPalette::Dark, gradientBottom());
    made.setColor(group, QPalette::Shadow, Qt::black);
  }
  return made;
}

// Every control keeps a 2 px border, transparent until it has focus, so the ring never moves
// the layout.
QString sheet() {
  // The first arg() call fills %1 to %9 in one go and the second fills %10 to %12. Each call takes
  // the lowest numbers still present, so removing the last use of a number shifts every later
  // colour by one; renumber the template and the arguments together. The order of the rules
  // matters too: a [kind] selector weighs as much as :hover or :disabled, and the later rule wins,
  // which is why "prominent" restates its disabled colours.
  return QStringLiteral(
             "QLabel { color: %2; }"
             "QLabel[secondary=\"true\"] { color: %3; }"
             "QFrame#panel { background: %6; border-radius: 12px; }"
             "QPushButton { color: %2; background: %7; border: 2px solid transparent;"
             " border-radius: 7px; padding: 3px 10px; }"
             "QPushButton:hover { background: rgba(255, 255, 255, 58); }"
             "QPushButton:focus { border-color: %1; }"
             "QPushButton:disabled { color: %4; background: %8; }"
             "QPushButton[kind=\"small\"] { padding: 1px 6px; font-size: 11px; }"
             "QPushButton[kind=\"destructive\"] { color: %9; }"
             "QPushButton[kind=\"destructive\"]:hover { background: %11; }"
             "QPushButton[kind=\"prominent\"] { color: %5; background: %1; font-weight: bold;"
             " padding: 5px 14px; }"
             "QPushButton[kind=\"prominent\"]:focus { border-color: %2; }"
             "QPushButton[kind=\"prominent\"]:disabled { background: %8; color: %4; }"
             "QPushButton[kind=\"link\"] { color: %1; background: transparent; padding: 0 2px; }"
             "QPushButton[kind=\"link\"]:disabled { color: %4; }"
             "QCheckBox { color: %2; border: 2px solid transparent; border-radius: 5px;"
             " padding: 1px 2px; }"
             "QCheckBox:focus { border-color: %1; }"
             "QCheckBox:disabled { color: %4; }"
             "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %3;"
             " border-radius: 4px; background: %7; }"
             "QCheckBox::indicator:checked { background: %1; border-color: %1;"
             " image: url(:/icons/check.svg); }"
             "QCheckBox::indicator:disabled { border-color: %8; background: %8; }"
             "QCheckBox::indicator:checked:disabled { background: %12; border-color: %12; }"
             "QComboBox { color: %2; background: %7; border: 2px solid transparent;"
             " border-radius: 6px; padding: 1px 8px; }"
             "QComboBox:focus { border-color: %1; }"
             "QComboBox:disabled { color: %4; background: %8; }"
             "QComboBox QAbstractItemView { color: %2; background: %10;"
             " selection-background-color: %1; selection-color: %5; }"
             "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
             "QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(accent().name(), css(text()), css(secondaryText()), css(disabledText()),
           onAccent().name(), css(panelFill()), css(buttonFill()), css(disabledButtonFill()),
           destructive().name())
      .arg(gradientBottom().name(), css(destructiveHover()), accent().darker(200).name());
}

// Both settings pass down to child widgets, including those added later, so one call on the
// topmost widget is enough.
void apply(QWidget* window) {
  window->setPalette(palette());
  window->setStyleSheet(sheet());
}

void paintBackground(QWidget* widget) {
  QPainter painter(widget);
  // Runs over the widget's full height, so the end colours stay at the top and bottom edges at any
  // size.
  QLinearGradient gradient(0, 0, 0, widget->height());
  gradient.setColorAt(0, gradientTop());
  gradient.setColorAt(1, gradientBottom());
  painter.fillRect(widget->rect(), gradient);
}

QLabel* label(const QString& text, QWidget* parent) {
  auto* made = new QLabel(parent);
  // The default format guesses, so a name such as "<b>x</b>" would be drawn as bold text.
  made->setTextFormat(Qt::PlainText);
  made->setText(text);
  // Labels wrap unless the caller turns it off again.
  made->setWordWrap(true);
  return made;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* made = label(text, parent);
  // Selects the secondary colour rule in sheet(). Qt matches properties when it first styles a
  // widget, so changing this one later needs the widget to be restyled.
  made->setProperty("secondary", true);
  return made;
}

QFrame* panel(QWidget* parent) {
  auto* made = new QFrame(parent);
  made->setObjectName("panel");
  return made;
}

QPushButton* button(const QString& text, const char* kind, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  // An empty or unknown kind matches no [kind] rule and leaves the plain button look. As with
  // "secondary", set it before the button is first shown.
  made->setProperty("kind", QString::fromLatin1(kind));
  // In a dialog, push buttons are auto-default unless told otherwise, and Enter would press the
  // focused one.
  made->setAutoDefault(false);
  if (QString::fromLatin1(kind) == "link") made->setCursor(Qt::PointingHandCursor);
  return made;
}

}  // namespace pavo::ui::style
