// The video benchmark's picture on Wayland: one full-screen window of colour bars and a moving
// box, repainted 60 times a second, as tests/support/moving_picture.h paints an X screen, so
// both backends encode the same kind of content. "shown" goes to standard output after the
// first paint. It ends when its input closes.
#include <unistd.h>
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

namespace {

class MovingWindow final : public QRasterWindow {
 public:
  void step() {
    ++frame_;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int width = size().width();
    const int height = size().height();
    constexpr int bars = 16;
    const int barWidth = width / bars;
    for (int i = 0; i < bars; ++i) {
      int shade = (i * 16 + frame_ * 3) % 256;
      painter.fillRect(i * barWidth, 0, barWidth, height,
                       QColor(shade, 255 - shade, shade * 7 % 256));
    }
    if (width > 0 && height > 0) {
      painter.fillRect((frame_ * 13) % width, (frame_ * 7) % height, 240, 160, Qt::white);
    }
    if (!shown_) {
      shown_ = true;
      std::puts("shown");
      std::fflush(stdout);
    }
  }

 private:
  int frame_ = 0;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  MovingWindow window;
  window.showFullScreen();
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] { window.step(); });
  ticks.start(1000 / 60);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char bytes[64];
    if (read(0, bytes, sizeof bytes) <= 0) QGuiApplication::quit();
  });
  return QGuiApplication::exec();
}
