/*
 * Holds the look shared by the host's widgets: a few colours, one style sheet, and functions that
 * make labels, buttons and panels. The two halves meet through names: the sheet selects by the
 * object name "panel" and the properties "secondary" and "kind", which the functions set. Renaming
 * one side alone makes the rule silently stop matching.
 */
#include "ui/style.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVariant>

namespace pavo::ui::style {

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

QString hostSheet() {
  // The single arg() call fills each %1 with the accent colour. The disabled rule for "prominent"
  // repeats the background because the accent one would otherwise stay on a disabled button.
  return QStringLiteral(
             "QLabel { color: white; }"
             "QLabel[secondary=\"true\"] { color: rgba(255, 255, 255, 150); }"
             "QFrame#panel { background: rgba(255, 255, 255, 18); border-radius: 12px; }"
             "QPushButton { color: white; background: rgba(255, 255, 255, 38);"
             " border: none; border-radius: 7px; padding: 5px 12px; }"
             "QPushButton:hover { background: rgba(255, 255, 255, 58); }"
             "QPushButton:disabled { color: rgba(255, 255, 255, 90); }"
             "QPushButton[kind=\"small\"] { padding: 3px 8px; font-size: 11px; }"
             "QPushButton[kind=\"prominent\"] { color: #0b1a17; background: %1; font-weight: bold;"
             " padding: 7px 16px; }"
             "QPushButton[kind=\"prominent\"]:disabled { background: rgba(255, 255, 255, 38);"
             " color: rgba(255, 255, 255, 90); }"
             "QPushButton[kind=\"link\"] { color: %1; background: transparent; padding: 2px 4px; }"
             "QPushButton[kind=\"link\"]:disabled { color: rgba(255, 255, 255, 70); }"
             "QComboBox { color: white; background: rgba(255, 255, 255, 38); border: none;"
             " border-radius: 6px; padding: 3px 10px; }"
             "QComboBox:disabled { color: rgba(255, 255, 255, 90); }")
      .arg(accent().name());
}

// Plain text is forced because QLabel otherwise guesses the format, and a text containing tags
// would be rendered as markup. Wrapping is on by default; callers that need one line turn it off.
QLabel* label(const QString& text, QWidget* parent) {
  auto* made = new QLabel(parent);
  made->setTextFormat(Qt::PlainText);
  made->setText(text);
  made->setWordWrap(true);
  return made;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* made = label(text, parent);
  // The sheet compares this with the string "true". It is set right at creation because Qt does
  // not re-evaluate selectors when a property changes after styling.
  made->setProperty("secondary", true);
  QPalette palette = made->palette();
  // Dims the label where the host sheet does not apply, using the palette's own placeholder
  // colour. Under the sheet, its colour rule takes precedence.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  made->setPalette(palette);
  return made;
}

QFrame* panel(QWidget* parent) {
  auto* made = new QFrame(parent);
  made->setObjectName("panel");
  return made;
}

// An empty kind matches none of the special rules and gets the plain button look.
QPushButton* button(const QString& text, const char* kind, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setProperty("kind", QString::fromLatin1(kind));
  // In a dialog, push buttons are auto-default, and Enter could press one that the user did not
  // mean.
  made->setAutoDefault(false);
  // Qt style sheets have no cursor property, so the link's hand cursor is set in code.
  if (QString::fromLatin1(kind) == "link") made->setCursor(Qt::PointingHandCursor);
  return made;
}

}  // namespace pavo::ui::style
