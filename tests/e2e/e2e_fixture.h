#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/host_process.h"
#include "e2e/support/screen_painter.h"
#include "e2e/support/test_viewer.h"
#include "runtime/asio_main_loop.h"
#include "support/x_server.h"
#include "transport/transport_context.h"

namespace pavo::testing {

// One real pavo-host per test on a private, animated X server, with its own configuration
// directory. The tests need the sandbox's tailnet addresses and the throwaway keyring.
class HostE2E : public ::testing::Test {
 protected:
  static constexpr int screenWidth = 1280;
  static constexpr int screenHeight = 800;

  void SetUp() override;
  void TearDown() override;

  void writeDefaults(const std::string& json);
  // The host without windows ("--headless"), as the sandbox runs it.
  std::unique_ptr<HostProcess> startHost(const std::vector<std::string>& arguments = {});
  // The desktop app, with its windows on this test's X server.
  std::unique_ptr<HostProcess> startApp(const std::vector<std::string>& arguments = {});
  std::shared_ptr<TestViewer> viewer(const Bytes& key, const std::string& source = viewerAddress,
                                     bool decode = false);

  std::filesystem::path config;
  std::unique_ptr<XServer> xServer;
  std::unique_ptr<ScreenPainter> painter;
  AsioMainLoop loop;
  // After the loop, so its thread has stopped before the loop it posts to is gone.
  TransportContext transport;
};

// What every viewer in these tests asks for: automatic quality, H.264, the host's cursor.
ViewerPreferences automaticH264();

}  // namespace pavo::testing
