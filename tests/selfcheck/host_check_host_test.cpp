/*
 * Runs the host's self-check end to end: a HostModel on the fixture's loop and transport captures
 * a private X server, encodes it and streams it to a HostCheck. SetUp starts the X server and
 * opens its screens, and each test then calls startHost() once its own settings are in place. One
 * test starts the check through the host and expects it to pass; the other connects a check of its
 * own and expects to be refused.
 */
#include <gtest/gtest.h>

#include <regex>

#include "displays/virtual_monitor_controller.h"
#include "displays/x11/randr_display_layout.h"
#include "displays/x11/randr_displays.h"
#include "displays/x11/randr_pavo_monitors.h"
#include "host/host_fixture.h"
#include "selftest/host_check.h"
#include "selftest/linux/test_decoders.h"
#include "support/x_server.h"
#include "video/x11/x11_desktop.h"
#include "video/x11/x11_screen_access.h"

namespace pavo::testing {
namespace {

// The check against the real host controller, listener and links, capturing and encoding a
// private X server for real.
class HostCheckOnHost : public HostTest {
 protected:
  HostCheckOnHost() : HostTest(Listener::tailnet) {}

  void SetUp() override {
    HostTest::SetUp();
    // A skip or fatal failure in the base SetUp leaves only that function, so going on without
    // this test would use a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    xServer = std::make_unique<XServer>(1024, 640);
    ASSERT_TRUE(xServer->running()) << xServer->problem();
    auto opened = RandrDisplayServer::open();
    ASSERT_TRUE(opened) << opened.error().message;
    screens = std::move(*opened);
    existing = std::make_unique<VirtualMonitorController>(loop, *screens, layout, pavoMonitors);
  }

  // The controller must go before the X server and the displays it captures.
  void TearDown() override { host.reset(); }

  // Separate from SetUp so that a test can fill in the tailnet first. The services are matched by
  // position, so their order must follow HostServices.
  void startHost() {
    // Runs later, whenever the host wants a capture, and reaches *screens through `this`; that is
    // why TearDown drops the host first.
    DesktopFactory captures = [this](const DesktopSettings& settings, PacketOutput output,
                                     FailureCallback failure) {
      return makeX11Desktop(loop, *screens, settings, std::move(output), std::move(failure));
    };
    HostServices real{
        loop,         transport,  vault,
        defaults,     tailnet,    *screens,
        screenAccess, flags,      events,
        secureField,  pasteboard, applications,
        voice,        voice,      sizing,
        *existing,    captures,   makeHostCheckFactory(loop, transport, port),
        port,         "Studio",   [this](const std::string& line) { printed.push_back(line); }};
    host = HostModel::create(std::move(real));
    loop.runPending();
    ASSERT_TRUE(settle([&] { return host->listening(); }));
  }

  // Members are destroyed in reverse order, so the X server outlasts the screens opened on it and
  // the monitor controller built on them.
  std::unique_ptr<XServer> xServer;
  std::unique_ptr<RandrDisplayServer> screens;
  RandrDisplayLayout layout;
  RandrPavoMonitors pavoMonitors;
  std::unique_ptr<VirtualMonitorController> existing;
  X11ScreenAccess screenAccess;
};

TEST_F(HostCheckOnHost, PassesThroughCaptureEncoderAndRestart) {
  tailnet.peers = {{"studio-mac", "100.101.102.106", true}, {"laptop", "100.101.102.107", false}};
  startHost();
  std::optional<std::string> result;
  host->startTest([&](const std::string& text) { result = text; });
  EXPECT_TRUE(host->testing());
  EXPECT_EQ(host->notice(), "Testing this computer…");
  // Capture and encoding happen in real time, hence the longer limit.
  ASSERT_TRUE(settle([&] { return result.has_value(); }, 30.0));
  // Both sizes are those of the X server made in SetUp. The two tailnet entries are both counted,
  // although their last fields differ.
  EXPECT_EQ(*result,
            "Test passed · 1024 × 640 · H.264 restart 1024 × 640 · 2 computers on Tailscale");
  EXPECT_EQ(host->notice(), result);
  EXPECT_FALSE(host->testing());
  EXPECT_TRUE(settle([&] { return !host->connected(); })) << "the session ends with the check";
}

TEST_F(HostCheckOnHost, IsRefusedFromTheHostsOwnAddressWhenNoTestRuns) {
  startHost();
  std::optional<std::string> result;
  auto check = HostCheck::create(
      loop, transport, port, Pairing{"Studio", hostAddress, keyOf(3)},
      [&](const std::string& text) { result = text; }, libavSampleDecoders());
  check->start();
  ASSERT_TRUE(settle([&] { return result.has_value(); }));
  // rfind from position 0 is a prefix test; the reason that follows the fixed text is left open.
  EXPECT_EQ(result->rfind("Connection failed. Check Tailscale and pairing. ", 0), 0u) << *result;
  EXPECT_FALSE(host->connected());
}

}  // namespace
}  // namespace pavo::testing
