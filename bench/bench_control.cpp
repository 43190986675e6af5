/*
 * Times encodeControl and decodeControl on a small pointer message and on a monitor list with
 * nested entries and strings. Each message is built as its benchmark function is called, so its
 * construction stays outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "wire/control.h"

namespace pavo {
namespace {

// The viewer sends `point` for every pointer movement, so it is the hottest message.
Control pointMessage() {
  return Control::Point{0.4821, 0.7313, true};
}

Control monitorsMessage() {
  // The selected target, 69732928, is the id of the second entry.
  MonitorList list{{{69733378, "Built-in Retina Display", 1512, 982, true},
                    {69732928, "DELL U2720Q", 2560, 1440, false},
                    {69734406, "LG HDR 4K", 1920, 1080, false}},
                   DisplayTarget::screen(69732928),
                   true,
                   false,
                   true,
                   true};
  return Control::Monitors{list};
}

// Aborts on an encoding error, so decoding is never timed on missing input.
Bytes encoded(const Control& message) {
  Result<Bytes> bytes = encodeControl(message);
  if (!bytes) std::abort();
  return *bytes;
}

void encodeBenchmark(benchmark::State& state, const Control& message) {
  for (auto _ : state) {
    Result<Bytes> bytes = encodeControl(message);
    // Keeps the optimizer from dropping a result nothing reads.
    benchmark::DoNotOptimize(bytes);
  }
}

void decodeBenchmark(benchmark::State& state, const Control& message) {
  // Encoded once before the loop, so only decoding is timed.
  const Bytes json = encoded(message);
  for (auto _ : state) {
    Result<Control> decoded = decodeControl(json);
    benchmark::DoNotOptimize(decoded);
  }
  // Iterations times encoded size: 1000 passes over 50 bytes count as 50,000, from which the
  // library derives throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}

BENCHMARK_CAPTURE(encodeBenchmark, point, pointMessage());
BENCHMARK_CAPTURE(decodeBenchmark, point, pointMessage());
BENCHMARK_CAPTURE(encodeBenchmark, monitors, monitorsMessage());
BENCHMARK_CAPTURE(decodeBenchmark, monitors, monitorsMessage());

}  // namespace
}  // namespace pavo

BENCHMARK_MAIN();
