// Change -> first byte at a viewer: a 1920x1080 Xvfb whose marker (a small window) changes its
// colour at recorded times, a Desktop capturing and encoding it (H.264, 10 Mbit/s) whose packets
// go over a real Link on loopback to a viewer-like client on a transport thread of its own. The
// client notes when each packet arrives; afterwards every frame is decoded and each change is
// matched to the first frame that shows it. p50 / p95 / p99 over the changes:
//  - on a still screen (only the marker changes)
//  - under 60 Hz motion (the whole screen repainted 60 times a second besides)
// with the p50 of each stage: change -> the encoder's queue (damage, wake, grab, conversion),
// the encode (as the encoder reports it, whole ms) and the host's main loop -> the viewer; and
// the threading and lookahead options libx264 reports in its stream.
// Goals: still p50 <= 6 ms; motion p50 <= 12 ms and p99 <= 20 ms.
// Usage: bench_latency [--quick]

#include <X11/Xlib.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "displays/x11/randr_displays.h"
#include "runtime/asio_main_loop.h"
#include "selftest/frame_reader.h"
#include "selftest/linux/frame_decoder.h"
#include "support/moving_picture.h"
#include "support/x_server.h"
#include "transport/link.h"
#include "transport/transport_context.h"
#include "video/desktop.h"
#include "video/x11/x11_desktop.h"

namespace {

using namespace pavo;

constexpr int markerSize = 64;
constexpr int markerX = 32;
constexpr int markerY = 32;
constexpr int levels = 8;

int levelGrey(int level) {
  return 24 + level * 28;
}

struct Change {
  double at;  // system uptime when the new colour was sent to the server
  int level;
};

struct Arrival {
  double at;
  Packet packet;
  double sent = 0;   // when the encoder's output reached the host's main loop
  int encodeMS = 0;  // the encoder's submission -> output, as it reports it
};

// Where one change's time went, in ms.
struct Stages {
  double total;
  double toEncoder;  // change -> damage seen -> wake -> grab -> convert -> encoder's queue
  double encode;     // encoder's queue -> output on the host's main loop
  double link;       // main loop -> first byte at the viewer
};

// A window of its own over the root, so a repainted root never covers it.
class Marker {
 public:
  Marker() : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), markerX, markerY, markerSize,
                            markerSize, 0, CopyFromParent, InputOutput, nullptr, CWOverrideRedirect,
                            &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Marker() { XCloseDisplay(display_); }

  Change show(int level) {
    auto grey = static_cast<unsigned long>(levelGrey(level));
    XSetWindowBackground(display_, window_, grey << 16 | grey << 8 | grey);
    double at = systemUptime();
    XClearWindow(display_, window_);
    // Drawn before the painter's next repaint is sent, as one client's frame would be.
    XSync(display_, False);
    return {at, level};
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// On a still screen the marker changes every 90-110 ms, off any grid. Under motion the screen
// is repainted at 60 Hz and the marker changes with every fifth to seventh repaint, as an
// animation's changes come with its frames.
std::vector<Change> paint(bool motion, int changes, const std::atomic<bool>& stop) {
  Marker marker;
  testing::MovingPicture animator;
  std::vector<Change> made;
  std::mt19937 random(42);
  std::uniform_real_distribution<double> gap(0.09, 0.11);
  std::uniform_int_distribution<int> steps(5, 7);
  const auto frame = std::chrono::microseconds(16667);
  auto next = std::chrono::steady_clock::now();
  int untilChange = 30;
  int level = 0;
  while (!stop && int(made.size()) < changes) {
    if (!motion) {
      std::this_thread::sleep_for(std::chrono::duration<double>(gap(random)));
      level = (level + 1) % levels;
      made.push_back(marker.show(level));
      continue;
    }
    if (--untilChange == 0) {
      level = (level + 1) % levels;
      made.push_back(marker.show(level));
      untilChange = steps(random);
    }
    animator.step();
    next += frame;
    std::this_thread::sleep_until(next);
  }
  // The last change stays up until it has been captured, as the others do.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return made;
}

// The viewer's end on a transport thread of its own, as on its own device.
struct Session {
  AsioMainLoop loop;
  TransportContext hostTransport;
  TransportContext viewerTransport;
  std::shared_ptr<Link> viewer;
  std::shared_ptr<Link> host;

  Session() {
    Bytes key(32, 7);
    asio::ip::tcp::acceptor acceptor(hostTransport.io(), {asio::ip::make_address("127.0.0.1"), 0});
    viewer =
        Link::connect(loop, viewerTransport, "127.0.0.1", acceptor.local_endpoint().port(), key);
    asio::ip::tcp::socket socket(hostTransport.io());
    viewer->start();
    acceptor.accept(socket);
    host =
        std::make_shared<Link>(loop, TlsConnection::server(hostTransport, std::move(socket), key));
    int ready = 0;
    viewer->onReady = host->onReady = [&] {
      if (++ready == 2) loop.stop();
    };
    host->start();
    loop.run();
  }
};

// The luma at the marker's centre of every video packet that decodes, by packet index.
std::vector<std::optional<int>> markerLuma(const std::vector<Arrival>& arrivals) {
  FrameReader reader;
  std::unique_ptr<FrameDecoder> decoder;
  std::vector<std::optional<int>> lumas;
  for (const auto& arrival : arrivals) {
    if (arrival.packet.kind == Kind::format) {
      if (reader.readFormat(arrival.packet.data)) decoder.reset();
      continue;
    }
    lumas.emplace_back();
    auto sample = reader.sampleBuffer(arrival.packet.data);
    if (!sample) continue;
    if (!decoder) {
      auto opened = FrameDecoder::open(*sample->format);
      if (!opened) continue;
      decoder = std::move(*opened);
    }
    auto picture = decoder->decode(*sample);
    if (picture) {
      lumas.back() = picture->sample(markerX + markerSize / 2, markerY + markerSize / 2)[0];
    }
  }
  return lumas;
}

// Video range luma of a grey.
int lumaOf(int grey) {
  return 16 + (grey * 219 + 127) / 255;
}

std::vector<Stages> latencies(const std::vector<Change>& changes,
                              const std::vector<Arrival>& arrivals) {
  std::vector<const Arrival*> videos;
  for (const auto& arrival : arrivals) {
    if (arrival.packet.kind == Kind::video) videos.push_back(&arrival);
  }
  auto lumas = markerLuma(arrivals);
  std::vector<Stages> result;
  for (const auto& change : changes) {
    const int wanted = lumaOf(levelGrey(change.level));
    for (std::size_t i = 0; i < videos.size() && i < lumas.size(); ++i) {
      const Arrival& video = *videos[i];
      if (video.at < change.at || !lumas[i] || std::abs(*lumas[i] - wanted) > 6) continue;
      const double sent = (video.sent - change.at) * 1000;
      result.push_back({(video.at - change.at) * 1000, sent - video.encodeMS,
                        double(video.encodeMS), (video.at - video.sent) * 1000});
      break;
    }
  }
  return result;
}

// libx264's own account of its settings, from the options text it puts in its first keyframe.
void printEncoderOptions(const std::vector<Arrival>& arrivals) {
  for (const auto& arrival : arrivals) {
    const auto& data = arrival.packet.data;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text.find("options: ") == std::string_view::npos) continue;
    std::printf("  libx264 runs with:");
    for (const char* name : {" threads=", " lookahead_threads=", " sliced_threads=", " slices=",
                             " bframes=", " rc_lookahead=", " mbtree="}) {
      auto at = text.find(name);
      if (at == std::string_view::npos) continue;
      auto end = text.find(' ', at + 1);
      std::printf("%.*s", int(end - at), text.data() + at);
    }
    std::printf("\n");
    return;
  }
}

double median(const std::vector<Stages>& stages, double Stages::*stage) {
  std::vector<double> values;
  for (const auto& one : stages) values.push_back(one.*stage);
  return bench::percentile(values, 0.5);
}

void measure(RandrDisplayServer& displays, bool motion, int changes) {
  Session session;
  std::vector<Arrival> arrivals;
  // Filled on the main loop, read on the viewer's transport thread once the packet is there.
  struct Sent {
    double at;
    int encodeMS;
  };
  std::mutex sentLock;
  std::deque<Sent> sent;
  std::shared_ptr<Desktop> running;
  session.viewer->onPacket = [&](const Packet& packet) {
    if (packet.kind != Kind::video && packet.kind != Kind::format) return;
    Arrival arrival{systemUptime(), packet};
    if (packet.kind == Kind::video) {
      std::lock_guard lock(sentLock);
      if (!sent.empty()) {
        arrival.sent = sent.front().at;
        arrival.encodeMS = sent.front().encodeMS;
        sent.pop_front();
      }
    }
    arrivals.push_back(std::move(arrival));
  };
  auto output = [&](Packet packet, std::function<void()> completion) {
    if (packet.kind == Kind::video) {
      std::lock_guard lock(sentLock);
      sent.push_back({systemUptime(), running ? running->encoder().encodeMS() : 0});
    }
    session.host->send(packet.kind, std::move(packet.data), std::move(completion));
  };
  auto failure = [&](const std::string& message) {
    std::printf("pipeline failed: %s\n", message.c_str());
    session.loop.stop();
  };
  DesktopSettings settings{displays.mainDisplay(), StreamScale::high, StreamCodec::h264, false,
                           false};
  auto desktop = makeX11Desktop(session.loop, displays, settings, output, failure);
  if (!desktop) {
    std::printf("desktop: %s\n", desktop.error().message.c_str());
    return;
  }
  running = *desktop;
  (*desktop)->encoder().setBitrate(10'000'000);
  (*desktop)->start(settings.display, [](Result<void>) {});
  std::atomic<bool> stop{false};
  std::vector<Change> made;
  std::thread painter([&] {
    made = paint(motion, changes, stop);
    stop = true;
  });
  Timer check = session.loop.every(0.05, [&] {
    if (stop) session.loop.stop();
  });
  session.loop.run();
  // The last frames still on their way.
  Timer drain = session.loop.after(0.3, [&] { session.loop.stop(); });
  session.loop.run();
  painter.join();
  (*desktop)->stop();
  if (!motion) printEncoderOptions(arrivals);
  auto stages = latencies(made, arrivals);
  std::vector<double> figures;
  for (const auto& one : stages) figures.push_back(one.total);
  const double p50 = bench::percentile(figures, 0.5);
  const double p99 = bench::percentile(figures, 0.99);
  std::printf(
      "change -> first byte, %-7s: p50 %5.1f  p95 %5.1f  p99 %5.1f ms over %zu of %zu "
      "changes (goal %s)\n",
      motion ? "motion" : "still", p50, bench::percentile(figures, 0.95), p99, figures.size(),
      made.size(),
      motion
          ? (p50 <= 12 && p99 <= 20 ? "p50 <= 12, p99 <= 20: met" : "p50 <= 12, p99 <= 20: missed")
          : (p50 <= 6 ? "p50 <= 6: met" : "p50 <= 6: missed"));
  std::printf(
      "  p50 by stage: change -> encoder's queue %4.1f, encode %4.1f (whole ms), main loop -> "
      "viewer %4.1f ms\n",
      median(stages, &Stages::toEncoder), median(stages, &Stages::encode),
      median(stages, &Stages::link));
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quickRun(argc, argv);
  testing::XServer server(1920, 1080);
  if (!server.running()) {
    std::printf("no X server: %s\n", server.problem().c_str());
    return 1;
  }
  auto displays = RandrDisplayServer::open();
  if (!displays) {
    std::printf("displays: %s\n", displays.error().message.c_str());
    return 1;
  }
  const int changes = quick ? 40 : 220;
  measure(**displays, false, changes);
  measure(**displays, true, changes);
  return 0;
}
