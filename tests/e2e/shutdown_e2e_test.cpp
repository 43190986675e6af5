#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/support/paired_device.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

bool appears(const fs::path& path, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The sandbox's Tailscale client behind a gate: it marks that it was asked, waits for the test
// to open the gate (at most 2 s), then answers `delay` seconds later. The host's slow exit is
// not passed on to it.
fs::path gatedClient(const fs::path& dir, double delay) {
  const char* standIn = std::getenv("PAVO_TAILSCALE");
  fs::path client = dir / "gated-tailscale";
  std::ofstream(client) << "#!/bin/sh\n"
                        << "unset LD_PRELOAD\n"
                        << ": > '" << (dir / "asked").string() << "'\n"
                        << "i=0\n"
                        << "while [ ! -e '" << (dir / "open").string()
                        << "' ] && [ $i -lt 200 ]; do /bin/sleep 0.01; i=$((i + 1)); done\n"
                        << "/bin/sleep " << delay << "\n"
                        << "exec '" << (standIn ? standIn : "") << "' \"$@\"\n";
  fs::permissions(client, fs::perms::owner_all);
  return client;
}

// A host whose exit, after main returned, takes half a second (the preloaded slow exit).
std::unique_ptr<HostProcess> slowExitingHost(const fs::path& config) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A sanitized host wants its runtime first among the loaded libraries; the preload is not.
  ScopedEnvironment options("ASAN_OPTIONS",
                            std::string(asan ? asan : "") + ":verify_asan_link_order=0");
  ScopedEnvironment preload("LD_PRELOAD", std::string(PAVO_SLOW_EXIT));
  return std::make_unique<HostProcess>(std::vector<std::string>{}, config);
}

// The host asks for its address as it starts, and SIGTERM arrives while the client is still
// busy. The answer comes while the host shuts down (no delay) or once its main loop is gone
// and the process is still exiting.
TEST_F(HostE2E, SigtermDuringATailscaleLookupEndsTheHostWithStatusZero) {
  for (double delay : {0.0, 0.1, 0.25}) {
    fs::remove(config / "asked");
    fs::remove(config / "open");
    ScopedEnvironment client("PAVO_TAILSCALE", gatedClient(config, delay).string());
    auto host = slowExitingHost(config);
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(appears(config / "asked", 20.0)) << host->output() << host->errors();
    host->terminate();
    std::ofstream(config / "open").flush();
    EXPECT_EQ(host->wait(5.0), std::optional<int>(0)) << delay << "\n" << host->errors();
    EXPECT_EQ(host->errors().find("Sanitizer"), std::string::npos) << delay << "\n"
                                                                   << host->errors();
    EXPECT_EQ(host->errors().find("runtime error"), std::string::npos) << host->errors();
  }
}

// One way of quitting a running host: a signal to the host without windows or to the desktop
// app, or the app's own Quit (Ctrl+Q in its window, what "Quit Pavo Host" in the tray calls).
struct Quit {
  const char* name;
  bool app;
  int signal;  // 0: the app's Quit
};

class QuitE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pairDevice(viewerAddress, key));
    runtime = privateRuntimeDirectory(config / "run");
  }

  void TearDown() override {
    runtime.reset();
    HostE2E::TearDown();
  }

  // Quits once a session streams; the viewer's loop runs meanwhile, as a phone's would.
  // Returns how long the host took to exit.
  std::optional<double> quitDuringASession(const Quit& quit, std::string& endReason) {
    auto host = quit.app ? startApp() : startHost();
    EXPECT_TRUE(hostAccepts(20.0)) << host->errors();
    auto phone = viewer(key);
    phone->connect(Control{Control::Open{automaticH264()}});
    if (!runUntil(
            loop, [&] { return phone->log().videos > 0; }, 30.0)) {
      ADD_FAILURE() << "no video\n" << host->errors();
      return std::nullopt;
    }
    const double askedAt = loop.uptime();
    if (quit.signal != 0) {
      host->signal(quit.signal);
    } else {
      ChildProcess focus({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pavo Host$",
                          "windowfocus", "--sync"});
      EXPECT_EQ(focus.wait(10.0), 0) << focus.output();
      ChildProcess press({"xdotool", "key", "ctrl+q"});
      EXPECT_EQ(press.wait(10.0), 0) << press.output();
    }
    std::optional<int> status;
    runUntil(
        loop,
        [&] {
          if (!status) status = host->wait(0);
          return status && phone->log().closed;
        },
        5.0);
    EXPECT_EQ(status, std::optional<int>(0)) << host->errors();
    endReason = phone->log().endReason.value_or("none");
    phone->close();
    if (!status) return std::nullopt;
    return loop.uptime() - askedAt;
  }

  Bytes key = keyOf(11);
  std::unique_ptr<ScopedEnvironment> runtime;
};

// Quitting stops the listener, which ends the session: the viewer hears `end` before the link
// goes, and the host is gone within a second.
TEST_F(QuitE2E, EveryWayOfQuittingTellsTheViewerAndExitsWithinASecond) {
  const Quit quits[] = {{"SIGTERM", false, SIGTERM},
                        {"SIGINT", false, SIGINT},
                        {"app SIGTERM", true, SIGTERM},
                        {"app SIGINT", true, SIGINT},
                        {"app Quit", true, 0}};
  for (const Quit& quit : quits) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::string endReason;
      auto took = quitDuringASession(quit, endReason);
      if (HasFatalFailure()) return;
      EXPECT_EQ(endReason, "The Mac ended this session.") << quit.name << ", attempt " << attempt;
      ASSERT_TRUE(took) << quit.name;
      EXPECT_LT(*took, 1.0) << quit.name << ", attempt " << attempt;
    }
  }
}

}  // namespace
}  // namespace pavo::testing
