// No drift: one session under 60 Hz motion at 1920x1080 for half an hour (bench_latency's
// screen, capture and loopback viewer), decoding as it goes. Reports the process's resident
// memory and change -> first byte p50 / p95 over the first and the last five minutes, and their
// growth. Goal: RSS and p95 grow by at most 10 %.
// Usage: bench_drift [--quick] [--minutes N]; --quick runs 20 s with 5 s windows (CI's smoke).

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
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

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Decodes the viewer's packets on a thread of its own, so the host's loop never waits for it.
class Decoding {
 public:
  Decoding() : thread_([this] { run(); }) {}
  ~Decoding() { finish(); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  void add(Arrival arrival) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(arrival));
    }
    ready_.notify_one();
  }
  // Decodes what is waiting, then hands over every frame.
  std::vector<Frame> finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    return std::move(frames_);
  }

 private:
  void run() {
    bench::MarkerReader reader;
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return done_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      Arrival arrival = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      if (auto frame = reader.take(arrival)) frames_.push_back(*frame);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Arrival> waiting_;  // guarded by mutex_
  bool done_ = false;            // guarded by mutex_
  std::vector<Frame> frames_;    // the decoding thread's until it has ended
  std::thread thread_;
};

struct Sample {
  double at;
  double megabytes;
};

struct Window {
  double p50 = 0;
  double p95 = 0;
  double megabytes = 0;
  std::size_t changes = 0;
};

Window figuresBetween(double from, double to, const std::vector<Change>& changes,
                      const std::vector<Frame>& frames, const std::vector<Sample>& memory) {
  std::vector<Change> inside;
  for (const auto& change : changes) {
    if (change.at >= from && change.at < to) inside.push_back(change);
  }
  std::vector<double> totals;
  for (const auto& stages : bench::latencies(inside, frames)) totals.push_back(stages.total);
  std::vector<double> resident;
  for (const auto& sample : memory) {
    if (sample.at >= from && sample.at < to) resident.push_back(sample.megabytes);
  }
  return {bench::percentile(totals, 0.5), bench::percentile(totals, 0.95),
          bench::percentile(resident, 0.5), totals.size()};
}

double growth(double first, double last) {
  return first > 0 ? (last - first) / first * 100 : 0;
}

int run(RandrDisplayServer& displays, double seconds, double window) {
  bench::LoopbackSession session;
  Decoding decoding;
  bench::ProbedDesktop desktop(session, displays,
                               [&decoding](Arrival arrival) { decoding.add(std::move(arrival)); });
  if (!desktop.start()) return 1;
  std::mutex changesLock;
  std::vector<Change> changes;  // guarded by changesLock while the painter runs
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    bench::paint(true, std::numeric_limits<int>::max(), stop, [&](const Change& change) {
      std::lock_guard lock(changesLock);
      changes.push_back(change);
    });
  });
  const double start = systemUptime();
  std::vector<Sample> memory;
  Timer sample = session.loop.every(1.0, [&] {
    memory.push_back({systemUptime(), residentMegabytes()});
    if (systemUptime() - start >= seconds) session.loop.stop();
  });
  session.loop.run();
  stop = true;
  painter.join();
  // The last frames still on their way.
  Timer drain = session.loop.after(0.3, [&] { session.loop.stop(); });
  session.loop.run();
  desktop.stop();
  const std::vector<Frame> frames = decoding.finish();
  const double end = start + seconds;
  const Window first = figuresBetween(start, start + window, changes, frames, memory);
  const Window last = figuresBetween(end - window, end, changes, frames, memory);
  const double memoryGrowth = growth(first.megabytes, last.megabytes);
  const double p95Growth = growth(first.p95, last.p95);
  for (const auto& [name, figures] : {std::pair{"first", first}, std::pair{"last ", last}}) {
    std::printf(
        "%s %.0f s: RSS %6.1f MB, change -> first byte p50 %5.1f  p95 %5.1f ms (%zu changes)\n",
        name, window, figures.megabytes, figures.p50, figures.p95, figures.changes);
  }
  std::printf("growth over %.0f s: RSS %+.1f %%, p95 %+.1f %% (goal <= 10 %% each: %s); load %s\n",
              seconds, memoryGrowth, p95Growth,
              memoryGrowth <= 10 && p95Growth <= 10 ? "met" : "missed",
              bench::loadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quickRun(argc, argv);
  double minutes = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
  }
  const double seconds = quick ? 20 : minutes * 60;
  const double window = quick ? 5 : std::min(300.0, seconds / 2);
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
  return run(**displays, seconds, window);
}
