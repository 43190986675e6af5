// The video pipeline on GNOME under Wayland beside X11, in one run and on the same kind of
// animated 1920x1080 picture (colour bars and a moving box, repainted 60 times a second):
//  - X11: a private Xvfb painted by tests/support/moving_picture.h, captured by X11Desktop
//  - GNOME: a private headless mutter (the tests' GNOME session) showing a full-screen Qt
//    window that paints the same picture, captured by GnomeDesktop over PipeWire
// Each is encoded with H.264 at 10 Mbit/s. Figures per backend: frames/s captured (what the
// compositor or X server offered) and delivered as packets, CPU per frame of the pipeline's
// threads (the X server, mutter and the painters are outside), and capture-to-packet time
// p50 / p99 (a frame's capture to its video packet on the main loop).
// Usage: bench_video_gnome [--quick]

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "displays/gnome/mutter_displays.h"
#include "displays/x11/randr_displays.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"
#include "gnome/remote_sessions.h"
#include "gnome/support/gnome_session.h"
#include "runtime/asio_main_loop.h"
#include "support/child_process.h"
#include "support/moving_picture.h"
#include "support/x_server.h"
#include "video/gnome/gnome_desktop.h"
#include "video/stream_sizing.h"
#include "video/x11/x11_desktop.h"

namespace {

using namespace pavo;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

// The real encoder, with the capture time of every frame it was handed, so a packet can be
// traced back to the frame it carries: the encoder reports how long ago that frame went in.
class StampedEncoder final : public VideoEncoder {
 public:
  void wrap(std::shared_ptr<VideoEncoder> inner) { inner_ = std::move(inner); }

  StreamCodec codec() const override { return inner_->codec(); }
  int encodeMS() const override { return inner_->encodeMS(); }
  void setBitrate(std::int64_t bitsPerSecond) override { inner_->setBitrate(bitsPerSecond); }
  void encode(SharedFrame frame) override {
    {
      std::lock_guard lock(mutex_);
      stamps_.push_back({systemUptime(), frame->time});
      ++captured_;
      if (stamps_.size() > 64) stamps_.pop_front();
    }
    inner_->encode(std::move(frame));
  }

  // Frames the capture handed over so far (some are replaced before they are encoded).
  int captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }

  // Main thread, as a video packet arrives: milliseconds since its frame was captured.
  std::optional<double> captureToPacketMS() {
    const double now = systemUptime();
    const double submitted = now - encodeMS() / 1000.0;
    std::lock_guard lock(mutex_);
    if (stamps_.empty()) return std::nullopt;
    // Frames are 16 ms apart at 60 Hz, the encoder's figure whole milliseconds.
    auto nearest = std::min_element(stamps_.begin(), stamps_.end(), [&](auto& a, auto& b) {
      return std::abs(a.submitted - submitted) < std::abs(b.submitted - submitted);
    });
    return (now - nearest->captured) * 1000;
  }

 private:
  struct Stamp {
    double submitted;
    double captured;
  };
  std::shared_ptr<VideoEncoder> inner_;
  std::mutex mutex_;
  std::deque<Stamp> stamps_;  // guarded by mutex_
  int captured_ = 0;          // guarded by mutex_
};

struct Figures {
  double capturedPerSecond = 0;
  double framesPerSecond = 0;
  double cpuPerFrameMS = 0;
  std::vector<double> captureToPacketMS;
};

using DesktopMaker = std::function<std::shared_ptr<Desktop>(
    PixelSize, std::shared_ptr<VideoEncoder>, FailureCallback)>;

// Runs one backend's pipeline for `seconds` once frames flow; `tick` runs at 60 Hz meanwhile.
std::optional<Figures> runPipeline(AsioMainLoop& loop, const DesktopMaker& make, DisplayID display,
                                   const std::function<void()>& tick, double seconds) {
  PixelSize size =
      streamSize(StreamScale::high, false, double(screenWidth), double(screenHeight), 1);
  auto stamped = std::make_shared<StampedEncoder>();
  Figures figures;
  int frames = 0;
  bool counting = false;
  auto output = [&](Packet packet, std::function<void()> completion) {
    if (packet.kind == Kind::video) {
      ++frames;
      auto ms = stamped->captureToPacketMS();
      if (counting && ms) figures.captureToPacketMS.push_back(*ms);
    }
    if (completion) completion();
  };
  std::optional<std::string> failed;
  auto failure = [&](const std::string& message) {
    failed = message;
    loop.stop();
  };
  auto encoder =
      makeVideoEncoder(loop, size.width, size.height, StreamCodec::h264, output, failure);
  if (!encoder) {
    std::printf("encoder: %s\n", encoder.error().message.c_str());
    return std::nullopt;
  }
  stamped->wrap(*encoder);
  stamped->setBitrate(10'000'000);
  auto desktop = make(size, stamped, failure);
  Timer animation = loop.every(1.0 / 60, tick);
  Task start = desktop->start(display, [&](Result<void> started) {
    if (!started) failure(started.error().message);
  });
  double fromAt = 0;
  int fromFrames = 0;
  int fromCaptured = 0;
  double fromCpu = 0;
  // The figures start after a second, so the encoder's start-up is not in them.
  Timer begin = loop.after(1.0, [&] {
    counting = true;
    fromAt = loop.uptime();
    fromFrames = frames;
    fromCaptured = stamped->captured();
    fromCpu = bench::pipelineCpu();
  });
  Timer end = loop.after(1.0 + seconds, [&] {
    int counted = frames - fromFrames;
    const double elapsed = loop.uptime() - fromAt;
    figures.capturedPerSecond = (stamped->captured() - fromCaptured) / elapsed;
    figures.framesPerSecond = counted / elapsed;
    figures.cpuPerFrameMS = counted > 0 ? (bench::pipelineCpu() - fromCpu) * 1000 / counted : 0;
    loop.stop();
  });
  loop.run();
  desktop->stop();
  if (failed) {
    std::printf("pipeline failed: %s\n", failed->c_str());
    return std::nullopt;
  }
  return figures;
}

std::optional<Figures> benchX11(double seconds) {
  testing::XServer server(screenWidth, screenHeight);
  if (!server.running()) {
    std::printf("no X server: %s\n", server.problem().c_str());
    return std::nullopt;
  }
  auto displays = RandrDisplayServer::open();
  if (!displays) {
    std::printf("X11 displays: %s\n", displays.error().message.c_str());
    return std::nullopt;
  }
  AsioMainLoop loop;
  testing::MovingPicture animator;
  RandrDisplayServer& randr = **displays;
  DesktopMaker make = [&](PixelSize size, std::shared_ptr<VideoEncoder> encoder,
                          FailureCallback failure) {
    return std::make_shared<X11Desktop>(loop, randr, size, false, std::move(encoder),
                                        std::move(failure));
  };
  return runPipeline(
      loop, make, randr.mainDisplay(), [&] { animator.step(); }, seconds);
}

std::optional<Figures> benchGnome(double seconds) {
  testing::GnomeSession session;
  if (!session.running()) {
    std::printf("no GNOME session: %s\n", session.problem().c_str());
    return std::nullopt;
  }
  testing::ChildProcess painter({PAVO_MOVING_WINDOW});
  if (!painter.waitForOutput("shown", 10.0)) {
    std::printf("the Wayland painter did not show: %s\n", painter.output().c_str());
    return std::nullopt;
  }
  AsioMainLoop loop;
  auto bus = GnomeBus::open(loop);
  auto pipewire =
      bus ? PipeWireContext::open() : Result<std::unique_ptr<PipeWireContext>>(bus.error());
  auto displays = pipewire ? MutterDisplayServer::open(**bus)
                           : Result<std::unique_ptr<MutterDisplayServer>>(pipewire.error());
  if (!displays) {
    std::printf("GNOME: %s\n", displays.error().message.c_str());
    return std::nullopt;
  }
  RemoteSessions sessions;
  GnomeDesktop::Services services{loop, **bus, **pipewire, **displays, sessions};
  DesktopMaker make = [&](PixelSize size, std::shared_ptr<VideoEncoder> encoder,
                          FailureCallback failure) {
    return std::make_shared<GnomeDesktop>(services, size, false, std::move(encoder),
                                          std::move(failure));
  };
  auto figures = runPipeline(
      loop, make, (*displays)->mainDisplay(), [] {}, seconds);
  painter.closeInput();
  painter.wait(5.0);
  return figures;
}

void print(const char* backend, const std::optional<Figures>& figures) {
  if (!figures) return;
  std::printf("%-28s %10.1f %8.1f %10.2f ms %9.1f / %.1f ms\n", backend, figures->capturedPerSecond,
              figures->framesPerSecond, figures->cpuPerFrameMS,
              bench::percentile(figures->captureToPacketMS, 0.5),
              bench::percentile(figures->captureToPacketMS, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("PAVO_SOURCE_DIR", PAVO_SOURCE, 0);
  const double seconds = bench::quickRun(argc, argv) ? 2.0 : 10.0;
  std::printf("load average at start: %s\n", bench::loadAverage().c_str());
  auto x11 = benchX11(seconds);
  auto gnome = benchGnome(seconds);
  std::printf(
      "1920x1080 h264 10 Mbit/s     captured/s frames/s  CPU/frame   capture->packet p50 / p99\n");
  print("X11 (Xvfb, XShm)", x11);
  print("GNOME (mutter, PipeWire)", gnome);
  if (x11 && gnome && x11->cpuPerFrameMS > 0) {
    std::printf("GNOME / X11 CPU per frame: %.2f\n", gnome->cpuPerFrameMS / x11->cpuPerFrameMS);
  }
  std::printf("load average at end: %s\n", bench::loadAverage().c_str());
  return x11 && gnome ? 0 : 1;
}
