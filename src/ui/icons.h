#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace pavo::ui::icons {

// The monochrome glyphs shipped with the program, by symbol name ("waveform", "mic.fill",
// "checkmark.circle.fill"...), drawn in `color` at `size` logical pixels.
QPixmap symbol(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1);
// The same glyph at the sizes a tray asks for.
QIcon symbolIcon(const QString& name, const QColor& color);
// The program's own icon.
QPixmap appIcon(int size, qreal devicePixelRatio = 1);

}  // namespace pavo::ui::icons
