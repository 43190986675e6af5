// One host per user: a second one started beside a running host without windows says so in one
// line and goes, and the running host's control socket answers whatever its user's other
// processes leave half-said on it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

class SecondHostE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime = privateRuntimeDirectory(config / "run");
    socket = (config / "run" / "pavo-host" / "control").string();
    host = startHost();
    ASSERT_TRUE(hostAccepts(20.0)) << host->errors();
    ASSERT_EQ(command({"status"}).first, 0) << host->errors();
  }
  void TearDown() override {
    host.reset();
    runtime.reset();
    HostE2E::TearDown();
  }

  std::pair<std::optional<int>, std::string> command(const std::vector<std::string>& words) {
    std::vector<std::string> argv{HostProcess::binary()};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess run(argv);
    auto status = run.wait(15);
    return {status, run.output()};
  }

  std::string another() const {
    return "pavo-host: Another Pavo Host is already running as this user (PID " +
           std::to_string(host->pid()) + ").";
  }

  std::unique_ptr<ScopedEnvironment> runtime;
  std::string socket;
  std::unique_ptr<HostProcess> host;
};

TEST_F(SecondHostE2E, ASecondHostWithoutWindowsSaysWhichRunsAndGoes) {
  HostProcess second({"--headless"}, config / "second");
  EXPECT_EQ(second.wait(10), std::optional<int>(1)) << second.errors();
  EXPECT_EQ(second.errors(), another() + "\n");
  EXPECT_EQ(second.output(), "");
  EXPECT_FALSE(host->wait(0.5)) << "the first host runs on";
  auto [status, text] = command({"status"});
  EXPECT_EQ(status, 0) << text;
}

TEST_F(SecondHostE2E, ADesktopLaunchIsToldInOneLineHowToUseTheRunningHost) {
  HostProcess app({}, config / "app");
  EXPECT_EQ(app.wait(10), std::optional<int>(1)) << app.errors();
  EXPECT_EQ(app.errors(), another() +
                              " It runs without windows; manage it with pavo-host status and "
                              "pavo-host pair, or stop it first to open the app instead.\n");
  EXPECT_FALSE(host->wait(0.5));
}

// A host that cannot take its control socket does not run: here its folder is a link.
TEST_F(HostE2E, AHostThatCannotTakeItsControlSocketDoesNotRun) {
  auto runtime = privateRuntimeDirectory(config / "run");
  fs::create_directories(config / "elsewhere");
  fs::permissions(config / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(config / "elsewhere", config / "run" / "pavo-host");
  auto host = startHost();
  EXPECT_EQ(host->wait(10), std::optional<int>(1)) << host->errors();
  EXPECT_EQ(host->errors(), "pavo-host: can’t start without the control socket: " +
                                (config / "run" / "pavo-host").string() +
                                " is not this user’s private folder (it is a link).\n");
}

// Keeps `count` connections to `path` that each sent half a request, opening a new one for each
// the host cuts off, until `stop`; counts the ones opened.
void holdHalfSentLines(const std::string& path, std::size_t count, const std::atomic<bool>& stop,
                       std::atomic<int>& opened) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  std::vector<int> held(count, -1);
  while (!stop) {
    for (int& fd : held) {
      pollfd probe{fd, POLLIN, 0};
      if (fd >= 0 && poll(&probe, 1, 0) == 0) continue;  // still held
      if (fd >= 0) close(fd);
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          send(fd, "stat", 4, MSG_NOSIGNAL) != 4) {
        close(fd);
        fd = -1;
      } else {
        ++opened;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int fd : held) {
    if (fd >= 0) close(fd);
  }
}

TEST_F(SecondHostE2E, StatusIsAnsweredBesideHalfSentLines) {
  for (std::size_t count : {std::size_t{8}, std::size_t{64}}) {
    std::atomic<bool> stop = false;
    std::atomic<int> opened = 0;
    std::thread crowd(holdHalfSentLines, socket, count, std::cref(stop), std::ref(opened));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Past a few of the idle lines' 2 s deadlines, so the crowd keeps coming back.
    std::vector<double> seconds;
    for (int i = 0; i < 25; ++i) {
      auto began = std::chrono::steady_clock::now();
      auto [status, text] = command({"status"});
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      EXPECT_EQ(status, 0) << count << ", " << i << ": " << text;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    crowd.join();
    EXPECT_GT(opened.load(), static_cast<int>(count)) << "idle lines were cut off and came back";
    std::sort(seconds.begin(), seconds.end());
    std::printf("status beside %zu half-sent lines (%d opened): median %.3f s, slowest %.3f s\n",
                count, opened.load(), seconds[seconds.size() / 2], seconds.back());
  }
}

}  // namespace
}  // namespace pavo::testing
