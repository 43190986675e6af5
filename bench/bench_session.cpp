// Figures for a whole session: the real pavo-host on a private 1920x1080 Xvfb repainted 60
// times a second, and a viewer with a paired key that opens a session (automatic quality,
// H.264) and acknowledges every video packet at once:
//  - frames/s received, against a goal of at least 58
//  - frameAgeMS p50 / p99 from the host's reports, against a goal of p50 at most 25 ms
//  - the bitrate the reports give, and the host's CPU time per frame received
// Then bench_video runs as a child, for capture and encoding on their own beside them.
// Needs the sandbox and a throwaway keyring:
//   scripts/sandbox/run.sh scripts/with-keyring.sh build-bench/bench/bench_session [--quick]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench_support.h"
#include "e2e/support/host_process.h"
#include "e2e/support/paired_device.h"
#include "e2e/support/screen_painter.h"
#include "e2e/support/test_viewer.h"
#include "support/child_process.h"
#include "support/x_server.h"
#include "transport/tailnet.h"

namespace {

using namespace pavo;
using namespace pavo::testing;

constexpr double framesGoal = 58;
constexpr double ageGoalMS = 25;

struct Window {
  int videos = 0;
  double at = 0;
  double cpu = 0;
  std::size_t reports = 0;
};

Window mark(const ViewerLog& log, const HostProcess& host, double now) {
  return Window{log.videos, now, host.cpuSeconds().value_or(0), log.reports.size()};
}

void printFigures(const ViewerLog& log, const Window& from, const Window& to) {
  double elapsed = to.at - from.at;
  int frames = to.videos - from.videos;
  std::vector<double> ages;
  std::vector<double> bitrates;
  std::vector<double> encodes;
  for (std::size_t i = from.reports; i < to.reports; ++i) {
    ages.push_back(double(log.reports[i].frameAgeMS));
    bitrates.push_back(double(log.reports[i].bitrate) / 1e6);
    encodes.push_back(double(log.reports[i].encodeMS));
  }
  double rate = frames / elapsed;
  double ageP50 = bench::percentile(ages, 0.5);
  std::printf("session frames received         : %6.2f frames/s over %.1f s (goal >= %.0f: %s)\n",
              rate, elapsed, framesGoal, rate >= framesGoal ? "met" : "missed");
  std::printf("frame age p50 / p99 (reports)   : %6.0f / %.0f ms (goal p50 <= %.0f: %s)\n", ageP50,
              bench::percentile(ages, 0.99), ageGoalMS, ageP50 <= ageGoalMS ? "met" : "missed");
  std::printf("bitrate p50 (reports)           : %6.2f Mbit/s, encode p50 %.0f ms, %zu reports\n",
              bench::percentile(bitrates, 0.5), bench::percentile(encodes, 0.5), ages.size());
  if (frames > 0) {
    std::printf("host CPU per frame              : %6.2f ms (utime+stime of pavo-host)\n",
                (to.cpu - from.cpu) * 1000 / frames);
  }
}

// The stream's first frames include the start-up; the figures start once video flows.
int benchSession(double seconds, const std::filesystem::path& config) {
  if (auto paired = pairDevice(viewerAddress, keyOf(42)); !paired) {
    std::printf("keyring: %s\n", paired.error().message.c_str());
    return 1;
  }
  ScreenPainter painter;
  HostProcess host({"--headless"}, config);
  if (!hostAccepts(20.0)) {
    std::printf("pavo-host did not listen:\n%s%s", host.output().c_str(), host.errors().c_str());
    return 1;
  }
  // The loop outlives the transport: the viewer's link still reports its end to it from the
  // transport thread while going.
  AsioMainLoop loop;
  TransportContext transport;
  auto viewer = TestViewer::create(loop, transport, keyOf(42), viewerAddress);
  viewer->connect(Control{Control::Open{ViewerPreferences{
      VideoQuality::automatic, StreamCodec::h264, false, true, std::nullopt, std::nullopt}}});
  const auto& log = viewer->log();
  if (!runUntil(
          loop, [&] { return log.videos >= 30; }, 20.0)) {
    std::printf("no video: %s\n%s", log.closed.value_or("").c_str(), host.errors().c_str());
    return 1;
  }
  Window from = mark(log, host, loop.uptime());
  runUntil(
      loop, [&] { return log.closed.has_value(); }, seconds);
  Window to = mark(log, host, loop.uptime());
  if (log.closed) std::printf("session closed early: %s\n", log.closed->c_str());
  if (log.welcome) {
    std::printf("stream                          : %lldx%lld h264, screen 1920x1080\n",
                static_cast<long long>(log.welcome->width),
                static_cast<long long>(log.welcome->height));
  }
  printFigures(log, from, to);
  return 0;
}

// bench_video's capture-and-encode figures, measured in this same run.
void benchPipeline(bool quick) {
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> argv{(self.parent_path() / "bench_video").string()};
  if (quick) argv.emplace_back("--quick");
  ChildProcess video(argv);
  if (!video.wait(120.0)) std::printf("bench_video did not finish\n");
  std::printf("-- bench_video, for comparison\n%s", video.output().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!Tailnet::isLocalTailnetAddress(hostAddress) || std::getenv("PAVO_TEST_KEYRING") == nullptr) {
    std::printf(
        "bench_session: skipped (needs %s on a local interface and a throwaway keyring: "
        "run inside scripts/sandbox/run.sh scripts/with-keyring.sh)\n",
        hostAddress.c_str());
    return 0;
  }
  bool quick = bench::quickRun(argc, argv);
  auto config = std::filesystem::temp_directory_path() / ("pavo-bench-" + std::to_string(getpid()));
  int status = 0;
  {
    XServer server(1920, 1080);
    if (!server.running()) {
      std::printf("no X server: %s\n", server.problem().c_str());
      return 1;
    }
    status = benchSession(quick ? 3.0 : 20.0, config);
  }
  std::filesystem::remove_all(config);
  benchPipeline(quick);
  return status;
}
