// A Wayland client for the capture tests: one full-screen window of one colour.
//   pavo_solid_window RED GREEN BLUE
// Each further line "RED GREEN BLUE" on standard input repaints it; "shown" goes to standard
// output after each paint, "pressed X Y" after each press of a mouse button, "wheel X Y" (the
// angle's signs, -1, 0 or 1) for each turn of the wheel, "pixels X Y" for each scroll by pixels.
// It ends when its input closes.
#include <unistd.h>
#include <QColor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWheelEvent>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace {

class SolidWindow final : public QRasterWindow {
 public:
  explicit SolidWindow(QColor colour) : colour_(colour) {}
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), colour_);
    std::puts("shown");
    std::fflush(stdout);
  }
  void wheelEvent(QWheelEvent* event) override {
    if (QPoint pixels = event->pixelDelta(); !pixels.isNull()) {
      std::printf("pixels %d %d\n", pixels.x(), pixels.y());
      std::fflush(stdout);
      return;
    }
    QPoint angle = event->angleDelta();
    std::printf("wheel %d %d\n", (angle.x() > 0) - (angle.x() < 0),
                (angle.y() > 0) - (angle.y() < 0));
    std::fflush(stdout);
  }
  void mousePressEvent(QMouseEvent* event) override {
    QPoint at = event->position().toPoint();
    std::printf("pressed %d %d\n", at.x(), at.y());
    std::fflush(stdout);
  }

 private:
  QColor colour_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: pavo_solid_window RED GREEN BLUE\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  SolidWindow window(QColor(std::stoi(argv[1]), std::stoi(argv[2]), std::stoi(argv[3])));
  window.showFullScreen();
  // Lines that arrive together are painted as one change, the last colour.
  std::string pending;
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char bytes[256];
    ssize_t count = read(0, bytes, sizeof bytes);
    if (count <= 0) return QGuiApplication::quit();
    pending.append(bytes, std::size_t(count));
    std::optional<QColor> latest;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      int red = 0;
      int green = 0;
      int blue = 0;
      if (line >> red >> green >> blue) latest = QColor(red, green, blue);
    }
    if (latest) window.setColour(*latest);
  });
  return QGuiApplication::exec();
}
