/*
 * Builds and clears away the surroundings of a test: a scratch directory, an X server with a
 * painter on it, and on request host processes and viewers. SetUp starts the painter after the X
 * server it needs, and TearDown goes the other way and deletes the directory last. The viewers
 * share the fixture's loop and transport, so a test has to run that loop for them to get anywhere.
 */
#include "e2e/e2e_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "selftest/linux/test_decoders.h"
#include "support/skip_or_fail.h"
#include "transport/tailnet.h"

namespace pavo::testing {

ViewerPreferences automaticH264() {
  return ViewerPreferences{
      VideoQuality::automatic, StreamCodec::h264, false, true, std::nullopt, std::nullopt};
}

void HostE2E::SetUp() {
  if (!Tailnet::isLocalTailnetAddress(hostAddress) || std::getenv("PAVO_TEST_KEYRING") == nullptr) {
    PAVO_SKIP_OR_FAIL(
        "needs the sandbox and a throwaway keyring: run through "
        "scripts/sandbox/run.sh scripts/with-keyring.sh");
  }
  // The process id keeps test programs running side by side apart: process 4321 uses
  // pavo-e2e-4321.
  config = std::filesystem::temp_directory_path() / ("pavo-e2e-" + std::to_string(getpid()));
  std::filesystem::create_directories(config / "pavo-host");
  xServer = std::make_unique<XServer>(screenWidth, screenHeight);
  ASSERT_TRUE(xServer->running()) << xServer->problem();
  painter = std::make_unique<ScreenPainter>();
  ASSERT_TRUE(painter->running());
}

void HostE2E::TearDown() {
  painter.reset();
  xServer.reset();
  // gtest calls TearDown even when SetUp stopped early, and config is then still empty.
  if (!config.empty()) std::filesystem::remove_all(config);
}

void HostE2E::writeDefaults(const std::string& json) {
  // The temporary stream closes at the end of the statement, so the file is complete before a host
  // is started afterwards.
  std::ofstream(config / "pavo-host" / "defaults.json") << json;
}

std::unique_ptr<HostProcess> HostE2E::startHost(const std::vector<std::string>& arguments) {
  std::vector<std::string> headless{"--headless"};
  headless.insert(headless.end(), arguments.begin(), arguments.end());
  return startApp(headless);
}

std::unique_ptr<HostProcess> HostE2E::startApp(const std::vector<std::string>& arguments) {
  auto host = std::make_unique<HostProcess>(arguments, config);
  EXPECT_TRUE(host->started());
  return host;
}

std::shared_ptr<TestViewer> HostE2E::viewer(const Bytes& key, const std::string& source,
                                            bool decode) {
  return TestViewer::create(loop, transport, key, source,
                            decode ? libavSampleDecoders() : SampleDecoders{});
}

}  // namespace pavo::testing
