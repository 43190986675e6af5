#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "host/host_status_text.h"

namespace pavo::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(ControlTest, StatusShowsTheWindowsTextsAndReadiness) {
  startControl();
  auto run1 = run({"status"});
  EXPECT_EQ(run1.status, 0) << run1.err;
  EXPECT_THAT(run1.out, HasSubstr("Status: " + statusText(*host) + "\n"));
  EXPECT_THAT(run1.out, HasSubstr("Address: " + hostAddress + "\n"));
  EXPECT_THAT(run1.out,
              HasSubstr(std::string("Listening: ") + (host->listening() ? "yes" : "no") + "\n"));
  EXPECT_THAT(run1.out, HasSubstr("Connected: no\n"));
  EXPECT_THAT(run1.out, HasSubstr("Readiness:\n  Tailscale: ready\n"));
  EXPECT_THAT(run1.out, HasSubstr("  Pavo Sky microphone · Sky only: "));
  EXPECT_EQ(run1.err, "");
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
  EXPECT_EQ(host->access().devices.size(), 1u);
}

TEST_F(ControlTest, ForgetEarlierDropsTheSharedKey) {
  startControl();
  EXPECT_EQ(run({"forget", "--earlier"}).err, "pavo-host: No earlier builds’ key is held.\n");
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
  auto script = run({"revoke-all"});
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.err, "pavo-host: revoke-all asks first; add --yes in scripts\n");
  ControlTerminal asking;
  asking.interactive = true;
  auto declined = run({"revoke-all"}, "n\n", asking);
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.err, "pavo-host: Nothing was revoked.\n");
  EXPECT_EQ(host->access().devices.size(), 1u);
  auto agreed = run({"revoke-all"}, "y\n", asking);
  EXPECT_EQ(agreed.status, 0) << agreed.err;
  EXPECT_THAT(agreed.out, HasSubstr("[y/N] Revoked every device.\n"));
  EXPECT_TRUE(host->access().devices.empty());
}

TEST_F(ControlTest, NoRunningHostIsOneLineAndStatusOne) {
  auto status = run({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "pavo-host: No Pavo Host is running (nothing answers at " + path + ").\n");
}

}  // namespace
}  // namespace pavo::testing
