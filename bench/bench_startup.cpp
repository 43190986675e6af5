// Start-up and idle figures of the desktop app, the real pavo-host on a private Xvfb:
//  - launch to window shown: the "Pavo Host" top-level window viewable (polled every 2 ms)
//  - launch to listening: a TCP connection to the host's tailnet address and port succeeds
//  - beside it, "--headless" launch to listening, in the same run
//  - the idle app's CPU with the window open and a pairing code live (pressed through the
//    accessibility bus, which stays on), and without a code or accessibility, in ms of CPU
//    per second from /proc/PID/stat
// Needs the sandbox and a throwaway keyring:
//   scripts/sandbox/run.sh scripts/with-keyring.sh build-bench/bench/bench_startup [--quick]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "e2e/support/accessibility.h"
#include "e2e/support/host_process.h"
#include "support/sandbox_net.h"
#include "support/scoped_environment.h"
#include "support/x_server.h"
#include "transport/tailnet.h"
#include "transport/tls_parameters.h"

namespace {

using namespace pavo;
using namespace pavo::testing;
using Clock = std::chrono::steady_clock;

constexpr double launchLimit = 20.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool viewableWithTitle(Display* display, Window window, const char* title) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  char* name = nullptr;
  bool same = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
  if (name) XFree(name);
  return same;
}

bool windowShown(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return false;
  }
  bool shown = false;
  for (unsigned int i = 0; i < count && !shown; ++i) {
    shown = viewableWithTitle(display, children[i], "Pavo Host");
  }
  if (children) XFree(children);
  return shown;
}

// The host's listener answers; a refused connect comes back at once while nothing listens.
bool listening() {
  return acceptsConnection(servicePort, 50);
}

struct Launch {
  std::optional<double> window;
  std::optional<double> listening;
};

// Starts pavo-host and polls every 2 ms until it listens (and shows its window, for the app).
Launch measureLaunch(const std::vector<std::string>& arguments, const std::filesystem::path& config,
                     Display* display) {
  Launch launch;
  auto start = Clock::now();
  HostProcess host(arguments, config);
  while (secondsSince(start) < launchLimit && (!launch.listening || (display && !launch.window))) {
    if (display && !launch.window && windowShown(display)) launch.window = secondsSince(start);
    if (!launch.listening && listening()) launch.listening = secondsSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  host.terminate();
  host.wait(5.0);
  return launch;
}

void printSeries(const char* label, const std::vector<double>& values, int runs) {
  if (values.empty()) {
    std::printf("%-34s: never within %.0f s\n", label, launchLimit);
    return;
  }
  std::printf("%-34s: median %6.1f ms, min %6.1f ms, max %6.1f ms (%zu of %d runs)\n", label,
              bench::percentile(values, 0.5) * 1000, bench::percentile(values, 0.0) * 1000,
              bench::percentile(values, 1.0) * 1000, values.size(), runs);
}

void benchLaunches(int runs, const std::filesystem::path& config, Display* display) {
  std::vector<double> windows;
  std::vector<double> appListening;
  std::vector<double> headlessListening;
  for (int i = 0; i < runs; ++i) {
    Launch app = measureLaunch({}, config, display);
    if (app.window) windows.push_back(*app.window);
    if (app.listening) appListening.push_back(*app.listening);
    Launch headless = measureLaunch({"--headless"}, config, nullptr);
    if (headless.listening) headlessListening.push_back(*headless.listening);
  }
  printSeries("app: launch to window shown", windows, runs);
  printSeries("app: launch to listening", appListening, runs);
  printSeries("--headless: launch to listening", headlessListening, runs);
}

// CPU of an app left alone for `seconds`, with a code shown at the start when `withCode`.
std::optional<double> idleCpu(const std::filesystem::path& config, Display* display, double seconds,
                              bool withCode) {
  HostProcess app({}, config);
  auto start = Clock::now();
  while (secondsSince(start) < launchLimit && !(windowShown(display) && listening())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Start-up work settles first; a code then lives for the 60 s measured.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (withCode && !pressButton("Show pairing code", launchLimit)) return std::nullopt;
  auto from = app.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto to = app.cpuSeconds();
  if (!from || !to) return std::nullopt;
  return (*to - *from) * 1000 / seconds;
}

void benchIdle(double seconds, const std::filesystem::path& config, Display* display) {
  std::optional<double> plain = idleCpu(config, display, seconds, false);
  std::optional<double> code;
  {
    AccessibilityBus bus;
    if (bus.running()) code = idleCpu(config, display, seconds, true);
  }
  auto print = [seconds](const char* label, const std::optional<double>& value) {
    if (value) {
      std::printf("%-34s: %6.2f ms CPU per s over %.0f s\n", label, *value, seconds);
    } else {
      std::printf("%-34s: not measured\n", label);
    }
  };
  print("idle app, window open", plain);
  print("idle app, code live, a11y on", code);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Tailnet::isLocalTailnetAddress(hostAddress) || std::getenv("PAVO_TEST_KEYRING") == nullptr) {
    std::printf(
        "bench_startup: skipped (needs %s on a local interface and a throwaway keyring: "
        "run inside scripts/sandbox/run.sh scripts/with-keyring.sh)\n",
        hostAddress.c_str());
    return 0;
  }
  bool quick = bench::quickRun(argc, argv);
  auto config = std::filesystem::temp_directory_path() / ("pavo-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(config / "run");
  std::filesystem::permissions(config / "run", std::filesystem::perms::owner_all);
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", (config / "run").string());
  int status = 0;
  {
    XServer server(1280, 800);
    Display* display = server.running() ? XOpenDisplay(server.display().c_str()) : nullptr;
    if (!display) {
      std::printf("no X server: %s\n", server.problem().c_str());
      status = 1;
    } else {
      benchLaunches(quick ? 1 : 5, config, display);
      benchIdle(quick ? 3.0 : 60.0, config, display);
      XCloseDisplay(display);
    }
  }
  std::filesystem::remove_all(config);
  return status;
}
