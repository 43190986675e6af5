// Figures for the voice route on a private PulseAudio daemon: 20 ms packets handed to the
// route as a session does, recorded back at the default source as an application would.
//  - latency from a packet reaching the route to its first sample being readable at the
//    default source, p50 / p99, paced in real time and with up to 30 ms of arrival jitter
//  - underruns and discarded bytes of each run, and packets never heard
//  - the route's CPU per second of audio: its output thread and `receive`, % of one core
// Each packet carries its own sample value, so the recording tells which packet it hears.
// Usage: bench_voice [--quick]

#include <pulse/simple.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "settings/defaults_store.h"
#include "support/virtual_main_loop.h"
#include "voice/linux/pulse_voice_route.h"
#include "voice/pulse_daemon.h"
#include "voice/voice_pcm.h"

namespace {

using namespace pavo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t packetSamples = 960;  // 20 ms
constexpr auto packetPeriod = std::chrono::milliseconds(20);
constexpr std::size_t readBytes = 480;  // 5 ms: the recording's time resolution

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Every sample of packet `index` is index + 1, so silence (0) never reads as a packet.
std::vector<std::uint8_t> packet(std::size_t index) {
  auto value = static_cast<std::uint16_t>(index + 1);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < packetSamples; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

// Records the default source on a thread of its own, noting when each packet is first heard.
class Listener {
 public:
  Listener(const std::string& server, std::size_t packets) : heard_(packets) {
    pa_sample_spec format{PA_SAMPLE_S16LE, VoicePCM::sampleRate, VoicePCM::channels};
    pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), 0, 0, 0, readBytes};
    stream_ = pa_simple_new(server.c_str(), "bench_voice", PA_STREAM_RECORD, nullptr, "listener",
                            &format, nullptr, &attributes, nullptr);
    if (stream_) thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool recording() const { return stream_ != nullptr; }
  // When packet `index` was first heard; only once the listener is gone.
  const std::optional<Clock::time_point>& heard(std::size_t index) const { return heard_[index]; }

 private:
  void run() {
    std::array<std::uint8_t, readBytes> data{};
    while (running_ && pa_simple_read(stream_, data.data(), data.size(), nullptr) >= 0) {
      auto now = Clock::now();
      for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        auto value =
            static_cast<std::size_t>(data[i]) | (static_cast<std::size_t>(data[i + 1]) << 8);
        if (value == 0 || value > heard_.size() || heard_[value - 1]) continue;
        heard_[value - 1] = now;
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::vector<std::optional<Clock::time_point>> heard_;  // written by the thread only
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Nanoseconds on the CPU of this process's thread called `name`; 0 when there is none.
std::uint64_t threadCpuNanoseconds(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t nanoseconds = 0;
    stat >> nanoseconds;
    return nanoseconds;
  }
  return 0;
}

std::uint64_t callerCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

struct Run {
  std::vector<double> latencyMS;
  std::size_t unheard = 0;
  VoiceStatus status;
  double cpuPercent = 0;  // of one core, per second of audio
};

// The kernel keeps 15 bytes of a thread's name.
const std::string outputThread = "Pavo.audio.outp";

struct Spoken {
  std::vector<Clock::time_point> sent;
  std::uint64_t receiveNanoseconds = 0;
};

// Hands `packets` packets to a started route, each at its due time: 20 ms apart, late by up
// to `jitterMS` but never out of order.
Spoken speak(PulseVoiceRoute& route, testing::VirtualMainLoop& loop, std::size_t packets,
             int jitterMS) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> lateness(0, jitterMS);
  Spoken spoken;
  auto start = Clock::now();
  auto due = start;
  for (std::size_t i = 0; i < packets; ++i) {
    Clock::time_point nominal = start + packetPeriod * static_cast<std::int64_t>(i) +
                                std::chrono::milliseconds(lateness(random));
    due = std::max(due, nominal);
    loop.runPending();
    std::this_thread::sleep_until(due);
    auto payload = packet(i);
    spoken.sent.push_back(Clock::now());
    auto before = callerCpuNanoseconds();
    if (!route.receive(payload)) break;
    spoken.receiveNanoseconds += callerCpuNanoseconds() - before;
  }
  return spoken;
}

Run forward(testing::PulseDaemon& daemon, DefaultsStore& defaults, double seconds, int jitterMS) {
  Run run;
  testing::VirtualMainLoop loop;
  PulseVoiceRoute route(loop, defaults, daemon.server());
  if (auto started = route.start(); !started) {
    std::printf("voice: %s\n", started.error().message.c_str());
    return run;
  }
  auto packets = static_cast<std::size_t>(seconds * 50);
  {
    Listener listener(daemon.server(), packets);
    if (!listener.recording()) {
      std::printf("voice: the default source cannot be recorded\n");
      return run;
    }
    auto outputBefore = threadCpuNanoseconds(outputThread);
    auto spoken = speak(route, loop, packets, jitterMS);
    auto cpuNanoseconds =
        threadCpuNanoseconds(outputThread) - outputBefore + spoken.receiveNanoseconds;
    run.status = route.status().value_or(VoiceStatus{});
    // 0.3 s for the last packets to come round.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    route.stop();
    const auto& sent = spoken.sent;
    double audioSeconds = static_cast<double>(sent.size()) * 0.02;
    if (audioSeconds > 0) run.cpuPercent = static_cast<double>(cpuNanoseconds) / 1e7 / audioSeconds;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (!listener.heard(i)) {
        ++run.unheard;
        continue;
      }
      run.latencyMS.push_back(millisecondsBetween(sent[i], *listener.heard(i)));
    }
  }
  return run;
}

void report(const char* name, const Run& run) {
  std::printf("%-13s latency p50 / p99  : %6.1f / %.1f ms (%zu packets heard, %zu not)\n", name,
              bench::percentile(run.latencyMS, 0.5), bench::percentile(run.latencyMS, 0.99),
              run.latencyMS.size(), run.unheard);
  std::printf("%-13s underruns          : %6lld, discarded %lld bytes\n", name,
              static_cast<long long>(run.status.underruns),
              static_cast<long long>(run.status.discardedBytes));
  std::printf("%-13s route CPU          : %6.3f %% of one core per second of audio\n", name,
              run.cpuPercent);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = bench::quickRun(argc, argv) ? 3 : 60;
  testing::PulseDaemon daemon;
  if (!daemon.running()) {
    std::printf("voice: skipped, %s\n", daemon.failure.c_str());
    return 0;
  }
  auto scratch = daemon.directory() / "defaults.json";
  DefaultsStore defaults(scratch);
  std::printf("voice: %.0f s of 20 ms packets each, through a private PulseAudio daemon\n",
              seconds);
  report("real time", forward(daemon, defaults, seconds, 0));
  report("30 ms jitter", forward(daemon, defaults, seconds, 30));
  std::printf("goals: p50 <= 60 ms in real time, no underrun without jitter, < 1 %% of a core\n");
  return 0;
}
