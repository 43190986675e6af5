#pragma once

// What the latency benchmarks share: a marker window on the X display whose colour changes at
// recorded times (with the whole screen repainted at 60 Hz for motion), a Link pair over
// loopback with the viewer on a transport thread of its own, and the matching of each change
// to the first decoded frame that shows it.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/asio_main_loop.h"
#include "selftest/frame_reader.h"
#include "selftest/linux/frame_decoder.h"
#include "transport/link.h"
#include "transport/transport_context.h"
#include "video/desktop.h"

namespace pavo::bench {

inline constexpr int markerSize = 64;
inline constexpr int markerX = 32;
inline constexpr int markerY = 32;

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

// A video packet as the viewer decoded it.
struct Frame {
  double at;
  double sent;
  int encodeMS;
  std::optional<int> markerLuma;  // none when it did not decode
};

// Where one change's time went, in ms.
struct Stages {
  double total;
  double toEncoder;  // change -> damage seen -> wake -> grab -> convert -> encoder's queue
  double encode;     // encoder's queue -> output on the host's main loop
  double link;       // main loop -> first byte at the viewer
};

// On a still screen the marker changes every 90-110 ms, off any grid. Under motion the screen
// is repainted at 60 Hz and the marker changes with every fifth to seventh repaint, as an
// animation's changes come with its frames. Each change goes to `record` as it is made; the
// painting ends after `changes` changes or when `stop` is set.
void paint(bool motion, int changes, const std::atomic<bool>& stop,
           const std::function<void(const Change&)>& record);

// Decodes the viewer's packets in order and reads the marker off each video frame.
class MarkerReader {
 public:
  // None for a packet that is not video (a format is taken in).
  std::optional<Frame> take(const Arrival& arrival);

 private:
  FrameReader reader_;
  std::unique_ptr<FrameDecoder> decoder_;
};

// Each change's stages, from the first frame after it that shows its colour; changes that no
// frame shows are left out.
std::vector<Stages> latencies(const std::vector<Change>& changes, const std::vector<Frame>& frames);

// The viewer's end on a transport thread of its own, as on its own device.
struct LoopbackSession {
  LoopbackSession();

  AsioMainLoop loop;
  TransportContext hostTransport;
  TransportContext viewerTransport;
  std::shared_ptr<Link> viewer;
  std::shared_ptr<Link> host;
};

// The X11 desktop capturing the main display (H.264, 10 Mbit/s) into the session's host end;
// each packet that reaches the viewer goes to `arrived` on the viewer's transport thread, with
// when it reached the host's main loop and the encode time the encoder gave for it. Main loop.
class ProbedDesktop {
 public:
  using Arrived = std::function<void(Arrival arrival)>;

  ProbedDesktop(LoopbackSession& session, DisplayServer& displays, Arrived arrived);
  // False, with the reason printed, when the desktop cannot be built.
  bool start();
  void stop();
  const std::shared_ptr<Desktop>& desktop() const { return desktop_; }

 private:
  struct Sent {
    double at;
    int encodeMS;
  };

  LoopbackSession& session_;
  DisplayServer& displays_;
  Arrived arrived_;
  std::mutex sentLock_;
  std::deque<Sent> sent_;  // filled on the main loop, taken on the viewer's transport thread
  std::shared_ptr<Desktop> desktop_;
};

}  // namespace pavo::bench
