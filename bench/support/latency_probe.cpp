/*
 * Measures how long a colour change on an X screen takes to show up in a frame decoded at the
 * other end of a loopback link. Painting records each change's time and level; the host's output
 * callback queues a send time for each video packet, which the viewer's callback pairs with the
 * arrival. Decoding then reads the marker's luma, and the last step joins changes to frames by
 * that luma. The times are system uptimes taken in one process, so they subtract directly. The
 * session's two ends must be connected before a desktop feeds it.
 */
#include "support/latency_probe.h"

#include <X11/Xlib.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/moving_picture.h"
#include "video/x11/x11_desktop.h"

namespace pavo::bench {
namespace {

constexpr int levels = 8;

// Levels 0 to 7 give greys 24 to 220. Their lumas lie at least 24 apart, well beyond the tolerance
// of 6 used in matching.
int levelGrey(int level) {
  return 24 + level * 28;
}

// Video range luma of a grey.
int lumaOf(int grey) {
  // Adding 127 rounds to the nearest: grey 24 gives 37, grey 52 gives 61, and 255 gives 235.
  return 16 + (grey * 219 + 127) / 255;
}

// A window of its own over the root, so a repainted root never covers it.
class Marker {
 public:
  Marker() : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or framing the window, so the marker stays where the
    // reader samples it.
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), markerX, markerY, markerSize,
                            markerSize, 0, CopyFromParent, InputOutput, nullptr, CWOverrideRedirect,
                            &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Marker() { XCloseDisplay(display_); }
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;

  Change show(int level) {
    auto grey = static_cast<unsigned long>(levelGrey(level));
    XSetWindowBackground(display_, window_, grey << 16 | grey << 8 | grey);
    // The new background is not visible until the window is cleared, so the clock is read just
    // before that.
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

}  // namespace

void paint(bool motion, int changes, const std::atomic<bool>& stop,
           const std::function<void(const Change&)>& record) {
  Marker marker;
  testing::MovingPicture animator;
  std::mt19937 random(42);
  std::uniform_real_distribution<double> gap(0.09, 0.11);
  std::uniform_int_distribution<int> steps(5, 7);
  const auto frame = std::chrono::microseconds(16667);
  auto next = std::chrono::steady_clock::now();
  // The first change under motion waits for the 30th pass, about half a second of repaints.
  int untilChange = 30;
  int level = 0;
  for (int made = 0; !stop && made < changes;) {
    if (!motion) {
      std::this_thread::sleep_for(std::chrono::duration<double>(gap(random)));
      level = (level + 1) % levels;
      record(marker.show(level));
      ++made;
      continue;
    }
    if (--untilChange == 0) {
      level = (level + 1) % levels;
      record(marker.show(level));
      ++made;
      untilChange = steps(random);
    }
    animator.step();
    // Counts from the previous deadline, not from now, so one late repaint does not shift the
    // later ones.
    next += frame;
    std::this_thread::sleep_until(next);
  }
  // The last change stays up until it has been captured, as the others do.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::optional<Frame> MarkerReader::take(const Arrival& arrival) {
  if (arrival.packet.kind == Kind::format) {
    // A new format drops the decoder; the next video packet opens one for it.
    if (reader_.readFormat(arrival.packet.data)) decoder_.reset();
    return std::nullopt;
  }
  if (arrival.packet.kind != Kind::video) return std::nullopt;
  // Returned without a luma if any step below fails, so the packet still counts as an arrival.
  Frame frame{arrival.at, arrival.sent, arrival.encodeMS, std::nullopt};
  auto sample = reader_.sampleBuffer(arrival.packet.data);
  if (!sample) return frame;
  if (!decoder_) {
    auto opened = FrameDecoder::open(*sample->format);
    if (!opened) return frame;
    decoder_ = std::move(*opened);
  }
  if (auto picture = decoder_->decode(*sample)) {
    frame.markerLuma = picture->sample(markerX + markerSize / 2, markerY + markerSize / 2)[0];
  }
  return frame;
}

std::vector<Stages> latencies(const std::vector<Change>& changes,
                              const std::vector<Frame>& frames) {
  std::vector<Stages> result;
  auto first = frames.begin();
  for (const auto& change : changes) {
    const int wanted = lumaOf(levelGrey(change.level));
    while (first != frames.end() && first->at < change.at) ++first;
    for (auto frame = first; frame != frames.end(); ++frame) {
      if (!frame->markerLuma || std::abs(*frame->markerLuma - wanted) > 6) continue;
      // The three parts add up to the total: change at 10.000 s, sent at 10.012, encode 5 ms,
      // arrival at 10.013 give 7 + 5 + 1 = 13 ms.
      const double sent = (frame->sent - change.at) * 1000;
      result.push_back({(frame->at - change.at) * 1000, sent - frame->encodeMS,
                        double(frame->encodeMS), (frame->at - frame->sent) * 1000});
      break;
    }
  }
  return result;
}

LoopbackSession::LoopbackSession() {
  Bytes key(32, 7);
  asio::ip::tcp::acceptor acceptor(hostTransport.io(), {asio::ip::make_address("127.0.0.1"), 0});
  viewer = Link::connect(loop, viewerTransport, "127.0.0.1", acceptor.local_endpoint().port(), key);
  asio::ip::tcp::socket socket(hostTransport.io());
  // Must come before the accept, which blocks until the viewer connects.
  viewer->start();
  acceptor.accept(socket);
  host = std::make_shared<Link>(loop, TlsConnection::server(hostTransport, std::move(socket), key));
  int ready = 0;
  // Both ends share one count, so the loop below returns only after the second of them is ready.
  viewer->onReady = host->onReady = [&] {
    if (++ready == 2) loop.stop();
  };
  host->start();
  loop.run();
}

ProbedDesktop::ProbedDesktop(LoopbackSession& session, DisplayServer& displays, Arrived arrived)
    : session_(session), displays_(displays), arrived_(std::move(arrived)) {}

bool ProbedDesktop::start() {
  session_.viewer->onPacket = [this](const Packet& packet) {
    if (packet.kind != Kind::video && packet.kind != Kind::format) return;
    Arrival arrival{systemUptime(), packet};
    if (packet.kind == Kind::video) {
      std::lock_guard lock(sentLock_);
      // First in, first out: the pairing relies on video packets arriving in the order they were
      // sent.
      if (!sent_.empty()) {
        arrival.sent = sent_.front().at;
        arrival.encodeMS = sent_.front().encodeMS;
        sent_.pop_front();
      }
    }
    arrived_(std::move(arrival));
  };
  auto output = [this](Packet packet, std::function<void()> completion) {
    if (packet.kind == Kind::video) {
      // Queued before the send, so the entry is there when the packet arrives. The lock covers
      // only the queue, not the send.
      std::lock_guard lock(sentLock_);
      sent_.push_back({systemUptime(), desktop_ ? desktop_->encoder().encodeMS() : 0});
    }
    session_.host->send(packet.kind, std::move(packet.data), std::move(completion));
  };
  auto failure = [this](const std::string& message) {
    std::printf("pipeline failed: %s\n", message.c_str());
    session_.loop.stop();
  };
  DesktopSettings settings{displays_.mainDisplay(), StreamScale::high, StreamCodec::h264, false,
                           false};
  auto desktop = makeX11Desktop(session_.loop, displays_, settings, output, failure);
  if (!desktop) {
    std::printf("desktop: %s\n", desktop.error().message.c_str());
    return false;
  }
  desktop_ = *desktop;
  desktop_->encoder().setBitrate(10'000'000);
  desktop_->start(settings.display, [](Result<void>) {});
  return true;
}

void ProbedDesktop::stop() {
  if (desktop_) desktop_->stop();
}

}  // namespace pavo::bench
