// Pointer latency on a private 1280x800 Xvfb: from a point control reaching MacInput::handle to
// the X server reporting the new pointer position, beside `xdotool mousemove X Y` timed from its
// spawn to the same report. The position is read by XQueryPointer on a connection of the bench's
// own, polled until it shows the target. p50 / p99 over 1000 moves (100 with --quick).
// Usage: bench_input [--quick]
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "displays/x11/randr_displays.h"
#include "input/linux/atspi_secure_field.h"
#include "input/mac_input.h"
#include "input/x11/xtest_events.h"
#include "runtime/asio_main_loop.h"
#include "support/child_process.h"
#include "support/x_server.h"
#include "x11/x_pointer.h"

namespace {

using namespace pavo;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;
// A move not seen by then counts as lost rather than stalling the run.
constexpr auto moveLimit = std::chrono::seconds(2);

struct Target {
  int x = 0;
  int y = 0;
};

struct Figures {
  std::vector<double> latencyMS;
  int lost = 0;
};

bool near(Target a, Target b) {
  return std::abs(a.x - b.x) < 4 && std::abs(a.y - b.y) < 4;
}

// Pseudo-random pixels, each a few pixels or more from the one before, the first counting as
// after the last: every move is a change, also when a second pass starts over.
std::vector<Target> targets(int count) {
  std::vector<Target> result;
  unsigned state = 12345;
  auto next = [&state](int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<unsigned>(range));
  };
  Target previous{-10, -10};
  while (static_cast<int>(result.size()) < count) {
    Target target{next(screenWidth - 1), next(screenHeight - 1)};
    bool last = static_cast<int>(result.size()) == count - 1;
    if (near(target, previous) || (last && !result.empty() && near(target, result.front())))
      continue;
    result.push_back(target);
    previous = target;
  }
  return result;
}

// The X server's own idea of the pointer, read on a connection nothing else uses.
class PointerWatch {
 public:
  PointerWatch() : display_(XOpenDisplay(nullptr)) {}
  ~PointerWatch() {
    if (display_) XCloseDisplay(display_);
  }
  PointerWatch(const PointerWatch&) = delete;
  PointerWatch& operator=(const PointerWatch&) = delete;

  bool open() const { return display_ != nullptr; }

  // Polls until the pointer stands at `target`; the time from `start` then, or none past the
  // limit.
  std::optional<double> waitFor(Target target, Clock::time_point start) {
    while (Clock::now() - start < moveLimit) {
      if (at(target)) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
    return std::nullopt;
  }

 private:
  bool at(Target target) {
    auto pointer = queryPointer(display_);
    return pointer && pointer->x == target.x && pointer->y == target.y;
  }

  Display* display_;
};

// The unit-range point whose mapping onto the display lands inside pixel `target`.
Control pointControl(Target target, DisplayRect bounds) {
  double x = (target.x - bounds.x + 0.5) / (bounds.width - 1);
  double y = (target.y - bounds.y + 0.5) / (bounds.height - 1);
  return Control{Control::Point{x, y, false}};
}

void measure(const std::vector<Target>& moves, PointerWatch& watch, Figures& figures,
             const std::function<Clock::time_point(Target)>& move) {
  for (const Target& target : moves) {
    auto latency = watch.waitFor(target, move(target));
    if (latency) {
      figures.latencyMS.push_back(*latency);
    } else {
      ++figures.lost;
    }
  }
}

Result<Figures> benchMacInput(const std::vector<Target>& moves, PointerWatch& watch) {
  auto displays = RandrDisplayServer::open();
  if (!displays) return displays.error();
  auto events = XTestEvents::open();
  if (!events) return events.error();
  if (!(*events)->trusted()) return PavoError{"the X server has no XTest"};
  AsioMainLoop clock;  // only its uptime() is read, so it never runs
  AtspiSecureField secureField;
  DisplayID display = (*displays)->mainDisplay();
  auto bounds = (*displays)->bounds(display);
  if (!bounds) return PavoError{"the Xvfb screen has no RandR output"};
  MacInput input(display, MacInputServices{**displays, **events, secureField, clock});
  Figures figures;
  measure(moves, watch, figures, [&](Target target) {
    Control control = pointControl(target, *bounds);
    auto start = Clock::now();
    input.handle(control);
    return start;
  });
  return figures;
}

Figures benchXdotool(const std::vector<Target>& moves, PointerWatch& watch) {
  Figures figures;
  std::unique_ptr<testing::ChildProcess> tool;
  measure(moves, watch, figures, [&](Target target) {
    if (tool) tool->wait(2.0);
    auto start = Clock::now();
    tool = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "xdotool", "mousemove", std::to_string(target.x), std::to_string(target.y)});
    return start;
  });
  if (tool) tool->wait(2.0);
  return figures;
}

void printRow(const char* label, const Figures& figures) {
  std::printf("  %-26s %8.3f %8.3f %6zu %5d\n", label, bench::percentile(figures.latencyMS, 0.5),
              bench::percentile(figures.latencyMS, 0.99), figures.latencyMS.size(), figures.lost);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = bench::quickRun(argc, argv);
  testing::XServer server(screenWidth, screenHeight);
  if (!server.running()) {
    std::printf("no X server: %s\n", server.problem().c_str());
    return 1;
  }
  PointerWatch watch;
  if (!watch.open()) {
    std::printf("no X connection for the pointer watch\n");
    return 1;
  }
  std::vector<Target> moves = targets(quick ? 100 : 1000);
  auto input = benchMacInput(moves, watch);
  if (!input) {
    std::printf("MacInput: %s\n", input.error().message.c_str());
    return 1;
  }
  Figures xdotool = benchXdotool(moves, watch);
  std::printf("pointer move to X server report (%dx%d Xvfb, XQueryPointer poll)\n", screenWidth,
              screenHeight);
  std::printf("  %-26s %8s %8s %6s %5s\n", "", "p50 ms", "p99 ms", "moves", "lost");
  printRow("MacInput::handle(point)", *input);
  printRow("xdotool mousemove X Y", xdotool);
  return 0;
}
