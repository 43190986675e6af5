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
// The tray's icon for a glyph ("waveform", "display.2", "mic.fill"): the installed symbolic icon
// by its theme name, which the panel draws in its own colours, else the shipped glyph in
// `color`.
QIcon trayIcon(const QString& glyph, const QColor& color);
// The theme name of a tray glyph's symbolic icon (packaging/icons).
QString trayIconName(const QString& glyph);
// The program's own icon.
QPixmap appIcon(int size, qreal devicePixelRatio = 1);

}  // namespace pavo::ui::icons
