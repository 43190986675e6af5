#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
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

}  // namespace
}  // namespace pavo::testing
