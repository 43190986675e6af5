// Figures for the video pipeline on a private 1920x1080 Xvfb whose whole screen is repainted
// 60 times a second (moving colour bars and a box):
//  - capture alone: XShm grab and BGRA -> NV12 conversion, ms per frame p50 / p99
//  - capture and encode through a Desktop at 10 Mbit/s: frames/s delivered, encode ms
//    p50 / p99 (submission to output), bytes per frame
// Usage: bench_video [--quick]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "displays/x11/randr_displays.h"
#include "runtime/asio_main_loop.h"
#include "support/moving_picture.h"
#include "support/x_server.h"
#include "video/desktop.h"
#include "video/linux/frame_converter.h"
#include "video/x11/x11_screen.h"

namespace {

using namespace pavo;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

void benchCapture(int frames) {
  auto screen = X11Screen::open({0, 0, screenWidth, screenHeight}, true);
  if (!screen) {
    std::printf("capture: %s\n", screen.error().message.c_str());
    return;
  }
  testing::MovingPicture animator;
  FrameConverter converter(screenWidth, screenHeight);
  std::vector<std::uint8_t> picture;
  std::vector<double> grabMS;
  std::vector<double> convertMS;
  for (int i = 0; i < frames; ++i) {
    animator.step();
    auto start = Clock::now();
    if (!(*screen)->grab(picture)) return;
    auto grabbed = Clock::now();
    converter.convert(picture, screenWidth, screenHeight, 0);
    auto done = Clock::now();
    grabMS.push_back(std::chrono::duration<double, std::milli>(grabbed - start).count());
    convertMS.push_back(std::chrono::duration<double, std::milli>(done - grabbed).count());
  }
  std::printf("capture grab p50 / p99          : %6.2f / %.2f ms (1920x1080 XShm)\n",
              bench::percentile(grabMS, 0.5), bench::percentile(grabMS, 0.99));
  std::printf("capture BGRA->NV12 p50 / p99    : %6.2f / %.2f ms\n",
              bench::percentile(convertMS, 0.5), bench::percentile(convertMS, 0.99));
}

void benchPipeline(double seconds) {
  AsioMainLoop loop;
  auto displays = RandrDisplayServer::open();
  if (!displays) return;
  std::vector<double> encodeMS;
  std::size_t bytes = 0;
  int frames = 0;
  std::shared_ptr<Desktop> desktop;
  auto output = [&](Packet packet, std::function<void()> completion) {
    if (packet.kind != Kind::video) return;
    ++frames;
    bytes += packet.data.size();
    encodeMS.push_back(desktop->encoder().encodeMS());
    completion();
  };
  auto failure = [&](const std::string& message) {
    std::printf("pipeline failed: %s\n", message.c_str());
    loop.stop();
  };
  DesktopSettings settings{(*displays)->mainDisplay(), StreamScale::high, StreamCodec::h264, false,
                           false};
  auto built = makeDesktop(loop, **displays, settings, output, failure);
  if (!built) {
    std::printf("desktop: %s\n", built.error().message.c_str());
    return;
  }
  desktop = *built;
  desktop->encoder().setBitrate(10'000'000);
  testing::MovingPicture animator;
  Timer animation = loop.every(1.0 / 60, [&] { animator.step(); });
  double began = 0;
  desktop->start(settings.display, [&](Result<void> started) {
    if (!started) {
      std::printf("start: %s\n", started.error().message.c_str());
      loop.stop();
    }
    began = loop.uptime();
  });
  Timer end = loop.after(seconds, [&] { loop.stop(); });
  loop.run();
  double elapsed = loop.uptime() - began;
  desktop->stop();
  std::printf("pipeline %dx%d h264 10 Mbit/s   : %6.1f frames/s over %.1f s\n", desktop->width(),
              desktop->height(), frames / elapsed, elapsed);
  std::printf("encode p50 / p99                : %6.1f / %.1f ms\n",
              bench::percentile(encodeMS, 0.5), bench::percentile(encodeMS, 0.99));
  if (frames > 0) {
    std::printf("bytes per frame                 : %6.0f (10 Mbit/s at 60 fps = 20833)\n",
                double(bytes) / frames);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = bench::quickRun(argc, argv);
  testing::XServer server(screenWidth, screenHeight);
  if (!server.running()) {
    std::printf("no X server: %s\n", server.problem().c_str());
    return 1;
  }
  benchCapture(quick ? 30 : 300);
  benchPipeline(quick ? 2.0 : 10.0);
  return 0;
}
