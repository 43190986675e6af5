#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/control_client.h"
#include "control/linux/control_socket.h"
#include "control/linux/control_socket_service.h"
#include "host/host_fixture.h"

namespace pavo::testing {

// What one subcommand printed and returned.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readBack(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

// Reads from a client descriptor until it closes or `seconds` pass without data.
inline std::string readUntilClosed(int fd, int seconds = 5) {
  std::string text;
  char chunk[4096];
  for (;;) {
    pollfd probe{fd, POLLIN, 0};
    if (poll(&probe, 1, seconds * 1000) <= 0) return text + "<timed out>";
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// The host controller on fakes, with the control service at a private socket path.
class ControlTest : public HostTest {
 protected:
  // How far virtual time moves while a command waits on the host.
  static constexpr double virtualStep = 0.25;

  ControlTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("pavo-control-test-" + std::to_string(getpid()))),
        path((folder_ / "pavo-host" / "control").string()) {
    std::filesystem::create_directories(folder_);
  }
  ~ControlTest() override {
    service.reset();
    std::filesystem::remove_all(folder_);
  }

  void startControl() {
    start();
    auto made = serveControlSocket(loop, *host, path);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    service = std::move(*made);
  }

  // Runs the subcommand of `arguments` on a thread of its own while the loop serves it.
  CommandRun run(std::vector<std::string_view> arguments, std::string input = {},
                 ControlTerminal terminal = {}) {
    CommandLine line = parseCommandLine(arguments);
    EXPECT_EQ(line.mode, CommandLine::Mode::control) << line.problem;
    terminal.out = std::tmpfile();
    terminal.err = std::tmpfile();
    terminal.in = std::tmpfile();
    std::fputs(input.c_str(), terminal.in);
    std::rewind(terminal.in);
    std::atomic<bool> done = false;
    CommandRun result;
    std::thread client([&] {
      result.status = runControl(line, path, terminal);
      done = true;
    });
    while (!done) {
      loop.runUntil([&] { return done.load(); }, 0.05);
      if (!done) loop.advance(virtualStep);
      if (!done && onTick) onTick();
    }
    client.join();
    result.out = readBack(terminal.out);
    result.err = readBack(terminal.err);
    std::fclose(terminal.in);
    return result;
  }

  // A connected client descriptor, accepted by the service.
  int connectClient() {
    auto fd = connectControl(path);
    EXPECT_TRUE(fd.has_value());
    loop.runPending();
    return fd ? fd->release() : -1;
  }

  std::filesystem::path folder_;
  std::string path;
  std::unique_ptr<ControlService> service;
  // Runs between the virtual clock's steps while a subcommand runs.
  std::function<void()> onTick;
};

}  // namespace pavo::testing
