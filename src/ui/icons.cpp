/*
 * Renders the shipped SVG files into pixmaps and icons; glyphs are recoloured afterwards, while
 * the program's own icon keeps its colours.
 */
#include "ui/icons.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace pavo::ui::icons {
namespace {

// Size 22 at a ratio of 1.5 gives a 33 by 33 image. The ratio is set only after painting, so the
// renderer works in real pixels. A file that cannot be loaded leaves the image transparent.
QImage rendered(const QString& file, int size, qreal devicePixelRatio) {
  int pixels = qRound(size * devicePixelRatio);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(file);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

}  // namespace

QPixmap symbol(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
  QImage image = rendered(":/icons/" + name + ".svg", size, devicePixelRatio);
  // The glyph's shape in the wanted colour.
  QPainter painter(&image);
  // SourceIn keeps the alpha already drawn and replaces the colour, so smooth edges survive. The
  // rectangle is in logical units because the image carries its ratio by now.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(0, 0, size, size), color);
  painter.end();
  return QPixmap::fromImage(image);
}

QIcon symbolIcon(const QString& name, const QColor& color) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(symbol(name, color, size));
  return icon;
}

QString trayIconName(const QString& glyph) {
  if (glyph == "mic.fill") return "pavo-host-microphone-symbolic";
  if (glyph == "display.2") return "pavo-host-connected-symbolic";
  return "pavo-host-idle-symbolic";
}

QIcon trayIcon(const QString& glyph, const QColor& color) {
  return QIcon::fromTheme(trayIconName(glyph), symbolIcon(glyph, color));
}

QPixmap appIcon(int size, qreal devicePixelRatio) {
  return QPixmap::fromImage(rendered(":/icons/app.svg", size, devicePixelRatio));
}

}  // namespace pavo::ui::icons
