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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "displays/x11/randr_displays.h"
#include "support/latency_probe.h"
#include "support/x_server.h"

namespace {

using namespace pavo;
using bench::Arrival;
using bench::Change;
using bench::Frame;
using bench::Stages;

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
  bench::LoopbackSession session;
  std::vector<Arrival> arrivals;  // viewer's transport thread until the painting ends
  bench::ProbedDesktop desktop(
      session, displays, [&arrivals](Arrival arrival) { arrivals.push_back(std::move(arrival)); });
  if (!desktop.start()) return;
  std::atomic<bool> stop{false};
  std::vector<Change> made;
  std::thread painter([&] {
    bench::paint(motion, changes, stop, [&made](const Change& change) { made.push_back(change); });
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
  desktop.stop();
  if (!motion) printEncoderOptions(arrivals);
  bench::MarkerReader reader;
  std::vector<Frame> frames;
  for (const auto& arrival : arrivals) {
    if (auto frame = reader.take(arrival)) frames.push_back(*frame);
  }
  auto stages = bench::latencies(made, frames);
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
