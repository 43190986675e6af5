// Figures for the video pipeline on a private 1920x1080 Xvfb whose whole screen is repainted
// 60 times a second (moving colour bars and a box):
//  - capture alone: XShm grab and BGRA -> NV12 conversion, ms per frame p50 / p99, and the
//    allocations per frame of the capturing thread (every malloc counted, steady state; ours
//    apart from those libxcb, libX11 and libXfixes make themselves)
//  - capture and encode through a Desktop at 10 Mbit/s: frames/s delivered, encode ms
//    p50 / p99 (submission to output), bytes per frame, CPU per frame of the pipeline's
//    threads and the allocations per frame of "Pavo.screen"
//  - libx264 by slice-thread count at 1080p and 4K: encode ms p50 and CPU per frame, the
//    figures behind `sliceThreadsFor`
//  - beside it, in the same run and on the same picture, the CPU per frame of
//    `ffmpeg -f x11grab -framerate 60 ... -c:v libx264 -preset ultrafast -tune zerolatency`,
//    the pipeline and ffmpeg taking turns over three rounds
// Usage: bench_video [--quick] [--cores N]   (--cores pins the bench and ffmpeg to N cores;
// the X server stays unpinned)

#include <link.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "displays/x11/randr_displays.h"
#include "runtime/asio_main_loop.h"
#include "support/child_process.h"
#include "support/moving_picture.h"
#include "support/x_server.h"
#include "video/desktop.h"
#include "video/linux/codec_session.h"
#include "video/linux/frame_converter.h"
#include "video/x11/x11_desktop.h"
#include "video/x11/x11_screen.h"

// Every malloc, calloc, realloc and aligned allocation of the process, counted per thread
// (operator new and libav's aligned buffers end here too).
namespace {

struct ThreadCount {
  std::atomic<pid_t> tid{0};
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> fromXcb{0};  // libxcb's reply and event buffers
  // libX11's own (its record of each awaited reply) and libXfixes' damage region replies
  std::atomic<std::uint64_t> fromX11{0};
};

// Where libxcb's, libX11's and libXfixes' code lie, to tell their buffers from the program's.
struct CodeRange {
  const char* library;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool holds(std::uintptr_t at) const { return at >= start && at < end; }
};
CodeRange xcbCode{"libxcb.so"};
CodeRange x11Code{"libX11.so"};
CodeRange fixesCode{"libXfixes.so"};

constexpr int maxThreads = 512;
ThreadCount counts[maxThreads];
std::atomic<int> countsUsed{0};
thread_local ThreadCount* ownCount = nullptr;

void countAllocation(std::size_t size, void* caller) {
  if (ownCount == nullptr) {
    if (countsUsed.load(std::memory_order_relaxed) >= maxThreads) return;
    int slot = countsUsed.fetch_add(1);
    if (slot >= maxThreads) return;
    ownCount = &counts[slot];
    ownCount->tid = gettid();
  }
  ownCount->allocations.fetch_add(1, std::memory_order_relaxed);
  ownCount->bytes.fetch_add(size, std::memory_order_relaxed);
  auto at = reinterpret_cast<std::uintptr_t>(caller);
  if (xcbCode.holds(at)) ownCount->fromXcb.fetch_add(1, std::memory_order_relaxed);
  if (x11Code.holds(at) || fixesCode.holds(at))
    ownCount->fromX11.fetch_add(1, std::memory_order_relaxed);
}

int findCode(dl_phdr_info* info, std::size_t, void*) {
  for (CodeRange* range : {&xcbCode, &x11Code, &fixesCode}) {
    if (std::strstr(info->dlpi_name, range->library) == nullptr) continue;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const auto& segment = info->dlpi_phdr[i];
      if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
      range->start = info->dlpi_addr + segment.p_vaddr;
      range->end = range->start + segment.p_memsz;
    }
  }
  return 0;
}

struct Allocations {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t fromXcb = 0;
  std::uint64_t fromX11 = 0;

  Allocations operator-(const Allocations& earlier) const {
    return {count - earlier.count, bytes - earlier.bytes, fromXcb - earlier.fromXcb,
            fromX11 - earlier.fromX11};
  }
  Allocations operator+(const Allocations& more) const {
    return {count + more.count, bytes + more.bytes, fromXcb + more.fromXcb, fromX11 + more.fromX11};
  }
  void print(const char* what, int frames) const {
    const double perFrame = 1.0 / frames;
    std::printf(
        "%-32s: %6.2f per frame, %.0f bytes per frame; ours %.2f, libxcb's %.2f, Xlib's %.2f\n",
        what, double(count) * perFrame, double(bytes) * perFrame,
        double(count - fromXcb - fromX11) * perFrame, double(fromXcb) * perFrame,
        double(fromX11) * perFrame);
  }
};

Allocations allocationsOf(pid_t tid) {
  int used = std::min(countsUsed.load(), maxThreads);
  for (int i = 0; i < used; ++i) {
    if (counts[i].tid == tid) {
      return {counts[i].allocations, counts[i].bytes, counts[i].fromXcb, counts[i].fromX11};
    }
  }
  return {};
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  countAllocation(size, __builtin_return_address(0));
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation(count * size, __builtin_return_address(0));
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  countAllocation(size, __builtin_return_address(0));
  return __libc_realloc(pointer, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
  countAllocation(size, __builtin_return_address(0));
  *pointer = __libc_memalign(alignment, size);
  return *pointer != nullptr ? 0 : ENOMEM;
}
}

namespace {

using namespace pavo;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

std::optional<pid_t> threadNamed(const std::string& name) {
  for (const auto& thread : bench::threadTimes()) {
    if (thread.name == name) return thread.tid;
  }
  return std::nullopt;
}

void benchCapture(DisplayID output, int frames) {
  auto screen = X11Screen::open(output, {0, 0, screenWidth, screenHeight}, true);
  if (!screen) {
    std::printf("capture: %s\n", screen.error().message.c_str());
    return;
  }
  testing::MovingPicture animator;
  FrameConverter converter(screenWidth, screenHeight);
  std::vector<SharedFrame> held(3);  // what an encoder holds: two in flight, one waiting
  std::vector<double> grabMS;
  std::vector<double> convertMS;
  constexpr int warmUp = 10;
  Allocations allocations;
  for (int i = 0; i < frames + warmUp; ++i) {
    animator.step();
    animator.sync();
    Allocations before = allocationsOf(gettid());
    // The repaint's damage, as the capture loop takes it in before a grab.
    (*screen)->waitForChange(0.1, -1);
    auto start = Clock::now();
    auto picture = (*screen)->grab();
    if (!picture || !*picture) return;
    auto grabbed = Clock::now();
    held[std::size_t(i) % held.size()] = converter.convert(**picture, 0);
    auto done = Clock::now();
    if (i < warmUp) continue;
    Allocations made = allocationsOf(gettid()) - before;
    allocations = allocations + made;
    grabMS.push_back(std::chrono::duration<double, std::milli>(grabbed - start).count());
    convertMS.push_back(std::chrono::duration<double, std::milli>(done - grabbed).count());
  }
  std::printf("capture grab p50 / p99          : %6.2f / %.2f ms (1920x1080 XShm)\n",
              bench::percentile(grabMS, 0.5), bench::percentile(grabMS, 0.99));
  std::printf("capture BGRA->NV12 p50 / p99    : %6.2f / %.2f ms\n",
              bench::percentile(convertMS, 0.5), bench::percentile(convertMS, 0.99));
  allocations.print("capture grab+convert allocations", frames);
}

struct PipelineFigures {
  double cpuPerFrameMS = 0;
  double framesPerSecond = 0;
};

PipelineFigures benchPipeline(RandrDisplayServer& displays, double seconds, bool report) {
  AsioMainLoop loop;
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
  DesktopSettings settings{displays.mainDisplay(), StreamScale::high, StreamCodec::h264, false,
                           false};
  auto built = makeX11Desktop(loop, displays, settings, output, failure);
  if (!built) {
    std::printf("desktop: %s\n", built.error().message.c_str());
    return {};
  }
  desktop = *built;
  desktop->encoder().setBitrate(10'000'000);
  testing::MovingPicture animator;
  Timer animation = loop.every(1.0 / 60, [&] { animator.step(); });
  desktop->start(settings.display, [&](Result<void> started) {
    if (!started) {
      std::printf("start: %s\n", started.error().message.c_str());
      loop.stop();
    }
  });
  // The figures start once frames flow, so the encoder's start-up is not in them.
  struct Mark {
    double at = 0;
    int frames = 0;
    double cpu = 0;
    Allocations allocations;
    std::map<std::string, double> byThread;  // CPU seconds, by thread name
  };
  std::optional<pid_t> screenThread;
  auto mark = [&] {
    if (!screenThread) screenThread = threadNamed("Pavo.screen");
    Mark now{
        loop.uptime(), frames, 0, screenThread ? allocationsOf(*screenThread) : Allocations{}, {}};
    // Every thread but the painter's, as bench::pipelineCpu() counts them.
    for (const auto& thread : bench::threadTimes()) {
      if (thread.tid == getpid()) continue;
      now.cpu += thread.cpu;
      now.byThread[thread.name] += thread.cpu;
    }
    return now;
  };
  Mark from;
  Mark to;
  Timer begin = loop.after(1.0, [&] { from = mark(); });
  Timer end = loop.after(1.0 + seconds, [&] {
    to = mark();
    loop.stop();
  });
  loop.run();
  desktop->stop();
  const double elapsed = to.at - from.at;
  const int counted = to.frames - from.frames;
  PipelineFigures figures{counted > 0 ? (to.cpu - from.cpu) * 1000 / counted : 0,
                          elapsed > 0 ? counted / elapsed : 0};
  if (!report) return figures;
  std::printf("pipeline %dx%d h264 10 Mbit/s   : %6.1f frames/s over %.1f s\n", desktop->width(),
              desktop->height(), figures.framesPerSecond, elapsed);
  std::printf("encode p50 / p99                : %6.1f / %.1f ms\n",
              bench::percentile(encodeMS, 0.5), bench::percentile(encodeMS, 0.99));
  if (counted > 0) {
    std::printf("bytes per frame                 : %6.0f (10 Mbit/s at 60 fps = 20833)\n",
                double(bytes) / frames);
    std::printf("pipeline CPU per frame          : %6.2f ms (all threads but the painter's)\n",
                figures.cpuPerFrameMS);
    for (const auto& [name, cpu] : to.byThread) {
      double spent = (cpu - from.byThread[name]) * 1000 / counted;
      if (spent >= 0.05) std::printf("  %-29s: %6.2f ms\n", name.c_str(), spent);
    }
    (to.allocations - from.allocations).print("Pavo.screen allocations", counted);
  }
  return figures;
}

// ffmpeg's own CPU figure ("bench: utime=…s stime=…s") over a fixed number of frames, with the
// picture animated at 60 Hz from a thread of this process meanwhile.
std::optional<double> ffmpegCpuPerFrameMS(const std::string& display, int frames) {
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    testing::MovingPicture animator;
    auto next = Clock::now();
    while (painting) {
      animator.step();
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  });
  testing::ChildProcess ffmpeg({"ffmpeg",
                                "-hide_banner",
                                "-nostats",
                                "-benchmark",
                                "-f",
                                "x11grab",
                                "-framerate",
                                "60",
                                "-video_size",
                                "1920x1080",
                                "-i",
                                display,
                                "-frames:v",
                                std::to_string(frames),
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-tune",
                                "zerolatency",
                                "-f",
                                "null",
                                "-"});
  auto status = ffmpeg.wait(120.0);
  painting = false;
  painter.join();
  double user = 0;
  double system = 0;
  auto at = ffmpeg.output().find("bench: utime=");
  if (status != 0 || at == std::string::npos ||
      std::sscanf(ffmpeg.output().c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) !=
          2) {
    std::printf("ffmpeg failed:\n%s", ffmpeg.output().c_str());
    return std::nullopt;
  }
  return (user + system) * 1000 / frames;
}

double processCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Moving diagonal stripes with a little texture, so every frame costs a real encode.
SharedFrame stripes(int width, int height, int step) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  frame->time = step / 60.0;
  frame->pixels.resize(frame->lumaSize() * 3 / 2, 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame->pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          std::uint8_t(((x + y + step * 8) / 16 % 2) * 120 + (x * y % 23) + 40);
    }
  }
  return frame;
}

void benchSliceThreads(int frames) {
  struct Size {
    int width;
    int height;
  };
  for (Size size : {Size{1920, 1080}, Size{3840, 2160}}) {
    std::vector<SharedFrame> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(stripes(size.width, size.height, i));
    for (int threads : {1, 2, 3, 4, 6}) {
      auto session =
          CodecSession::open(size.width, size.height, StreamCodec::h264, 10'000'000, threads);
      if (!session || (*session)->name() != "libx264") continue;
      std::vector<double> encodeMS;
      const double cpuBefore = processCpu();
      for (int i = 0; i < frames; ++i) {
        auto start = Clock::now();
        if (!(*session)->compress(pictures[std::size_t(i) % pictures.size()], i == 0)) break;
        encodeMS.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::printf(
          "libx264 %dx%d, %d slice thread%s: encode p50 %5.1f ms, CPU %5.1f ms/frame%s\n",
          size.width, size.height, threads, threads == 1 ? " " : "s",
          bench::percentile(encodeMS, 0.5), (processCpu() - cpuBefore) * 1000 / frames,
          threads == sliceThreadsFor(size.width, size.height, usableCores()) ? "  (chosen)" : "");
    }
  }
}

std::optional<int> coresOption(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--cores") == 0) return std::atoi(argv[i + 1]);
  }
  return std::nullopt;
}

void pinToCores(int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t cpu = 0; cpu < std::size_t(cores); ++cpu) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    std::printf("could not pin to %d cores\n", cores);
}

}  // namespace

int main(int argc, char** argv) {
  dl_iterate_phdr(findCode, nullptr);
  bool quick = bench::quickRun(argc, argv);
  testing::XServer server(screenWidth, screenHeight);
  if (!server.running()) {
    std::printf("no X server: %s\n", server.problem().c_str());
    return 1;
  }
  auto cores = coresOption(argc, argv);
  if (cores) pinToCores(*cores);
  std::printf("cores: %s, load average at start: %s\n",
              cores ? std::to_string(*cores).c_str() : "all", bench::loadAverage().c_str());
  auto displays = RandrDisplayServer::open();
  if (!displays) {
    std::printf("displays: %s\n", displays.error().message.c_str());
    return 1;
  }
  benchCapture((*displays)->mainDisplay(), quick ? 30 : 300);
  benchSliceThreads(quick ? 10 : 120);
  // Ours and ffmpeg's take turns, three rounds, and the middle ratio is the figure: a slower
  // spell of a shared machine then falls on both alike.
  PipelineFigures ours = benchPipeline(**displays, quick ? 2.0 : 10.0, true);
  std::vector<double> ratios;
  for (int round = 0; round < (quick ? 1 : 3); ++round) {
    if (round > 0) ours = benchPipeline(**displays, 10.0, false);
    auto theirs = ffmpegCpuPerFrameMS(server.display(), quick ? 120 : 600);
    if (!theirs || ours.cpuPerFrameMS <= 0) break;
    ratios.push_back(ours.cpuPerFrameMS / *theirs);
    std::printf(
        "round %d CPU/frame: ours %5.2f ms (%4.1f frames/s), ffmpeg x11grab+libx264 %5.2f ms\n",
        round + 1, ours.cpuPerFrameMS, ours.framesPerSecond, *theirs);
  }
  if (!ratios.empty()) {
    std::printf("ours / ffmpeg, middle round     : %6.2f (goal <= 0.6)\n",
                bench::percentile(ratios, 0.5));
  }
  return 0;
}
