#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>
#include "control/control_fixture.h"

#include "host/host_status_text.h"
#include "wire/base64.h"

namespace pavo::testing {
namespace {

using ::testing::HasSubstr;

// Each line as the window and the readiness panel word it, for two known states of the fakes.
TEST_F(ControlTest, StatusShowsTheWindowsTextsAndReadiness) {
  struct Case {
    const char* state;
    std::function<void()> arrange;
    int status;
    std::string out;
  } cases[] = {
      {"everything ready", [] {}, exitStatus::done,
       "Status: Listening on Tailscale\n"
       "Address: 100.101.102.103\n"
       "Listening: yes\n"
       "Connected: no\n"
       "Readiness:\n"
       "  Tailscale: ready\n"
       "  Screen Recording: ready\n"
       "  Accessibility: ready\n"
       "  Pavo Sky microphone · Sky only: ready\n"},
      {"no Tailscale address, no screen or input access",
       [this] {
         tailnet.address.reset();
         flags.screen = flags.trusted = false;
       },
       exitStatus::notReady,
       "Status: Waiting for Tailscale\n"
       "Address: none\n"
       "Tailscale: Tailscale has no IPv4 address for this computer yet. Wait a moment, or "
       "check “tailscale ip -4” and that the tailnet gives this device an IPv4 address.\n"
       "Listening: no\n"
       "Connected: no\n"
       "Notice: Tailscale has no IPv4 address for this computer yet. Wait a moment, or "
       "check “tailscale ip -4” and that the tailnet gives this device an IPv4 address.\n"
       "Readiness:\n"
       "  Tailscale: not ready (no IPv4 address yet)\n"
       "  Screen Recording: not ready\n"
       "  Accessibility: not ready\n"
       "  Pavo Sky microphone · Sky only: ready\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    c.arrange();
    startControl();
    auto status = run({"status"});
    EXPECT_EQ(status.status, c.status) << status.err;
    EXPECT_EQ(status.out, c.out);
    EXPECT_EQ(status.err, "");
    service.reset();
    host.reset();
  }
}

TEST_F(ControlTest, StatusNamesTheConnectedDevice) {
  auto& phone = openSession();
  ASSERT_TRUE(host->connected());
  service = std::move(*serveControlSocket(loop, *host, path));
  EXPECT_THAT(run({"status"}).out, HasSubstr("Connected: Phone (" + phoneAddress + ")\n"));
  phone.link->close("Disconnected.");
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  EXPECT_THAT(run({"status"}).out, HasSubstr("Connected: no\n"));
}

TEST_F(ControlTest, StatusSaysYesForASessionOnTheEarlierBuildsKey) {
  vault.item = keyOf(9);
  start();
  auto& phone = connect(phoneAddress, keyOf(9));
  phone.send(Control{Control::Open{ViewerPreferences{}}});
  ASSERT_TRUE(settle([&] { return host->connected() || phone.closed(); }));
  ASSERT_TRUE(host->connected());
  service = std::move(*serveControlSocket(loop, *host, path));
  EXPECT_FALSE(host->sessionDevice());
  EXPECT_THAT(run({"status"}).out, HasSubstr("Connected: yes\n"));
}

TEST_F(ControlTest, DevicesListsNamesAddressesAndTheEarlierKey) {
  pair(phoneAddress, keyOf(1), "Anna’s iPhone");
  startControl();
  auto listed = run({"devices"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Comparing the whole output also pins the order, devices first and the key last, and rules out
  // extra lines.
  EXPECT_EQ(listed.out, "Anna’s iPhone (" + phoneAddress + ")\nEarlier builds’ key: not held\n");
}

TEST_F(ControlTest, DevicesSaysWhenNoneIsPairedAndTheEarlierKeyIsHeld) {
  vault.item = keyOf(9);  // the stored form of the earlier builds' key alone
  startControl();
  auto listed = run({"devices"});
  EXPECT_EQ(listed.out, "No paired devices.\nEarlier builds’ key: held\n");
}

TEST_F(ControlTest, ForgetRemovesTheDeviceAndEndsItsSession) {
  auto& phone = openSession();
  ASSERT_TRUE(host->connected());
  service = std::move(*serveControlSocket(loop, *host, path));
  auto forgot = run({"forget", phoneAddress});
  EXPECT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "Forgot Phone (" + phoneAddress + ").\n");
  EXPECT_TRUE(host->access().devices.empty());
  EXPECT_TRUE(settle([&] { return phone.closed(); }));
  EXPECT_FALSE(host->connected());
}

TEST_F(ControlTest, ForgetAnUnknownAddressFailsWithOneLine) {
  pair(phoneAddress, keyOf(1));
  startControl();
  auto forgot = run({"forget", "100.64.0.9"});
  EXPECT_EQ(forgot.status, 1);
  EXPECT_EQ(forgot.err, "pavo-host: No paired device has the address 100.64.0.9.\n");
  // The failed command must leave the list as it was.
  EXPECT_EQ(host->access().devices.size(), 1u);
}

TEST_F(ControlTest, ForgetEarlierDropsTheSharedKey) {
  startControl();
  EXPECT_EQ(run({"forget", "--earlier"}).err, "pavo-host: No earlier builds’ key is held.\n");
  // The service was started on a reference to the host, so it has to go first. A new host then
  // starts with the key in the vault.
  service.reset();
  host.reset();
  vault.item = keyOf(9);
  startControl();
  auto forgot = run({"forget", "--earlier"});
  EXPECT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "Forgot the earlier builds’ key.\n");
  EXPECT_FALSE(host->access().previousBuild);
}

TEST_F(ControlTest, RevokeAllWithYesLeavesNoDevice) {
  pair(phoneAddress, keyOf(1));
  startControl();
  auto revoked = run({"revoke-all", "--yes"});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "Revoked every device.\n");
  EXPECT_TRUE(host->access().devices.empty());
}

TEST_F(ControlTest, RevokeAllAsksFirst) {
  pair(phoneAddress, keyOf(1));
  startControl();
  // This run is not interactive, so the command refuses instead of prompting, and the device stays
  // for the steps below.
  auto script = run({"revoke-all"});
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.err, "pavo-host: revoke-all asks first; add --yes in scripts\n");
  ControlTerminal asking;
  asking.interactive = true;
  auto declined = run({"revoke-all"}, "n\n", asking);
  // Declining gives status 1, like a failure, so a caller can tell that nothing was revoked.
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.err, "pavo-host: Nothing was revoked.\n");
  EXPECT_EQ(host->access().devices.size(), 1u);
  auto agreed = run({"revoke-all"}, "y\n", asking);
  EXPECT_EQ(agreed.status, 0) << agreed.err;
  // The answer is fed in rather than typed, so no echoed newline separates the prompt from the
  // result.
  EXPECT_THAT(agreed.out, HasSubstr("[y/N] Revoked every device.\n"));
  EXPECT_TRUE(host->access().devices.empty());
}

TEST_F(ControlTest, NoRunningHostIsOneLineAndStatusOne) {
  // Nothing was started on the path, so the command has to report that itself.
  auto status = run({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "pavo-host: No Pavo Host is running (nothing answers at " + path + ").\n");
}

// The statuses scripts read: listening, running but not listening, no host at all.
TEST_F(ControlTest, StatusExitsZeroOnlyWhileTheHostListens) {
  struct Case {
    const char* name;
    std::function<void()> before;
    int expected;
  };
  const Case cases[] = {
      {"listening", [this] { startControl(); }, exitStatus::done},
      {"not listening",
       [this] {
         host->setSharing(false);
         ASSERT_TRUE(settle([&] { return !host->listening(); }));
       },
       exitStatus::notReady},
      {"no host", [this] { service.reset(); }, exitStatus::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    if (c.expected != exitStatus::failed) {
      ASSERT_EQ(host->listening(), c.expected == 0);
    }
    for (std::vector<std::string_view> words :
         {std::vector<std::string_view>{"status"}, {"status", "--json"}}) {
      auto status = run(words);
      EXPECT_EQ(status.status, c.expected) << status.err;
    }
  }
}

TEST_F(ControlTest, StatusJsonHasEveryDocumentedField) {
  auto& phone = openSession();
  ASSERT_TRUE(host->connected());
  service = std::move(*serveControlSocket(loop, *host, path));
  auto shown = run({"status", "--json"});
  EXPECT_EQ(shown.status, exitStatus::done) << shown.err;
  ASSERT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 1) << "one line";
  auto json = nlohmann::json::parse(shown.out);
  std::vector<std::string> names;
  for (const auto& [name, value] : json.items()) names.push_back(name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("status", "address", "tailscaleProblem",
                                                     "listening", "connected", "device", "notice",
                                                     "voice", "readiness"));
  EXPECT_EQ(json["status"], statusText(*host));
  EXPECT_EQ(json["address"], hostAddress);
  EXPECT_TRUE(json["tailscaleProblem"].is_null());
  EXPECT_EQ(json["listening"], true);
  EXPECT_EQ(json["connected"], true);
  EXPECT_EQ(json["device"], (nlohmann::json{{"name", "Phone"}, {"address", phoneAddress}}));
  EXPECT_TRUE(json["notice"].is_null() || json["notice"].is_string());
  EXPECT_TRUE(json["voice"].is_null() || json["voice"].is_string());
  const auto rows = readiness(*host).rows();
  ASSERT_EQ(json["readiness"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(json["readiness"][i],
              (nlohmann::json{{"title", rows[i].title}, {"ready", rows[i].met}}));
  }
  phone.link->close("Disconnected.");
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  json = nlohmann::json::parse(run({"status", "--json"}).out);
  EXPECT_TRUE(json["device"].is_null());
  EXPECT_EQ(json["connected"], false);
}

TEST_F(ControlTest, DevicesJsonListsNamesAndAddressesButNoKey) {
  pair(phoneAddress, keyOf(1), "Anna’s iPhone");
  startControl();
  auto listed = run({"devices", "--json"});
  EXPECT_EQ(listed.status, exitStatus::done) << listed.err;
  auto json = nlohmann::json::parse(listed.out);
  EXPECT_EQ(json,
            (nlohmann::json{{"devices", {{{"name", "Anna’s iPhone"}, {"address", phoneAddress}}}},
                            {"earlierBuildsKey", false}}));
  for (const auto& device : host->access().devices) {
    EXPECT_EQ(listed.out.find(base64Encode(device.key)), std::string::npos);
  }
}

// "Waiting for Tailscale" says which case it is and what to do: in the notice, the readiness
// row and `status`; gone once there is an address.
TEST_F(ControlTest, StatusSaysWhatIsWrongWithTailscale) {
  tailnet.address.reset();
  tailnet.local.clear();
  bool started = false;
  for (auto problem :
       {TailnetProblem::notInstalled, TailnetProblem::notRunning, TailnetProblem::needsLogin,
        TailnetProblem::stopped, TailnetProblem::noAddress}) {
    tailnet.problem = problem;
    if (!started) {
      startControl();
      started = true;
    } else {
      loop.advance(HostModel::refreshInterval + 0.1);
    }
    loop.runPending();
    const std::string text = tailnetProblemText(problem);
    SCOPED_TRACE(text);
    EXPECT_EQ(host->notice(), text);
    EXPECT_EQ(readiness(*host).tailscale.detail, tailnetProblemShort(problem));
    auto shown = run({"status"});
    EXPECT_EQ(shown.status, exitStatus::notReady);
    EXPECT_THAT(shown.out, HasSubstr("Address: none\nTailscale: " + text + "\n"));
    EXPECT_THAT(shown.out,
                HasSubstr("  Tailscale: not ready (" + tailnetProblemShort(problem) + ")\n"));
    auto json = nlohmann::json::parse(run({"status", "--json"}).out);
    EXPECT_EQ(json["tailscaleProblem"], tailnetProblemName(problem));
  }
  tailnet.address = hostAddress;
  tailnet.local = {hostAddress};
  loop.advance(HostModel::refreshInterval + 0.1);
  ASSERT_TRUE(settle([&] { return host->listening(); }));
  EXPECT_FALSE(host->notice());
  EXPECT_EQ(readiness(*host).tailscale.detail, "");
  auto json = nlohmann::json::parse(run({"status", "--json"}).out);
  EXPECT_TRUE(json["tailscaleProblem"].is_null());
}

}  // namespace
}  // namespace pavo::testing
