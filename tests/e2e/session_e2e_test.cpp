/*
 * Drives whole sessions between a real host process and test viewers over the sandbox network:
 * video, voice forwarding, a second viewer, a wrong key, a foreign source and shutdown. The
 * fixture pairs one device and waits until the host accepts connections before a test body runs.
 * Viewers live on the test's loop, so their logs fill while runUntil turns it, and the tests wait
 * on a log entry before they check the rest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/e2e_fixture.h"
#include "e2e/support/paired_device.h"
#include "support/running_application_stand_in.h"
#include "support/sandbox_net.h"
#include "transport/tls_parameters.h"

namespace pavo::testing {
namespace {

// Connects from `source` and waits for the host to close the connection without a byte sent.
bool closedWithoutReply(const std::string& source) {
  int fd = tcpFrom(source, servicePort);
  // A connection that was never made gives false, so a host that does not listen cannot pass for
  // one that hangs up.
  bool closed = fd >= 0 && closedByPeer(fd, 5);
  if (fd >= 0) close(fd);
  return closed;
}

class SessionE2E : public HostE2E {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // Paired before the host starts, so the device is already on the list when the host first
    // reads it.
    ASSERT_TRUE(pairDevice(viewerAddress, key));
    host = startHost();
    ASSERT_TRUE(hostAccepts(20.0)) << host->output() << host->errors();
  }

  void TearDown() override {
    // The host goes before the base takes down what it runs on.
    host.reset();
    HostE2E::TearDown();
  }

  Bytes key = keyOf(7);
  std::unique_ptr<HostProcess> host;
};

TEST_F(SessionE2E, PairedViewerOpensASessionAndDecodesTheVideo) {
  auto phone = viewer(key, viewerAddress, true);
  phone->connect(Control{Control::Open{automaticH264()}});
  const auto& log = phone->log();
  // The picture and the first report can come in either order, so the wait ends only when both are
  // there.
  ASSERT_TRUE(runUntil(
      loop, [&] { return log.picture.has_value() && !log.reports.empty(); }, 30.0))
      << "closed: " << log.closed.value_or("no") << "\n"
      << host->output() << host->errors();
  ASSERT_GE(log.controls.size(), 2u);
  EXPECT_EQ(log.controls[0], "welcome");
  EXPECT_EQ(log.controls[1], "negotiate");
  ASSERT_TRUE(log.welcome && log.negotiate);
  EXPECT_EQ(log.negotiate->codec, StreamCodec::h264);
  EXPECT_EQ(log.negotiate->logicalWidth, screenWidth);
  EXPECT_EQ(log.negotiate->logicalHeight, screenHeight);
  EXPECT_EQ(log.welcome->width, log.negotiate->width);
  EXPECT_EQ(log.welcome->height, log.negotiate->height);
  // Two layers: the outer optional says that decoding came to a result, the inner value whether it
  // worked. The text compared next is the decoded size, which must be the negotiated one.
  ASSERT_TRUE(*log.picture) << log.picture->error().message;
  EXPECT_EQ(**log.picture,
            std::to_string(log.negotiate->width) + " × " + std::to_string(log.negotiate->height));
  EXPECT_GE(log.formats, 1);
  EXPECT_GT(log.reports.front().bitrate, 0);
  EXPECT_GE(log.reports.front().frameAgeMS, 0);
  EXPECT_FALSE(log.closed) << *log.closed;
}

// With a voice application running (a stand-in in a cgroup named as its scope), `sky` turns
// forwarding on through the real process list, voice route and default input, and off again.
TEST_F(SessionE2E, SkyForwardsTheViewersVoiceWhileAVoiceApplicationRuns) {
  RunningApplicationStandIn voiceApplication("com.openai.sky.dive");
  if (!voiceApplication.running()) GTEST_SKIP() << "no cgroup hierarchy this process may write to";
  auto phone = viewer(key);
  phone->connect(Control{Control::Open{automaticH264()}});
  const auto& log = phone->log();
  ASSERT_TRUE(runUntil(
      loop, [&] { return log.negotiate.has_value(); }, 30.0))
      << host->output() << host->errors();
  phone->send(Kind::control, *encodeControl(Control{Control::Sky{true}}));
  // An issue ends the wait as well, so a refusal fails at once with its own text instead of after
  // 10 s.
  ASSERT_TRUE(runUntil(
      loop, [&] { return !log.forwarding.empty() || !log.issues.empty(); }, 10.0))
      << host->errors();
  // gtest evaluates the streamed message only on failure, and with no forwarding entry the wait
  // above can only have ended on an issue, so front() has one to read.
  ASSERT_FALSE(log.forwarding.empty()) << log.issues.front();
  EXPECT_TRUE(log.forwarding.front());
  // Ten packets of silence; the test asks only that they raise no issue and do not end the
  // session.
  for (int packet = 0; packet < 10; ++packet) phone->send(Kind::audio, Bytes(960, 0));
  phone->send(Kind::control, *encodeControl(Control{Control::Sky{false}}));
  ASSERT_TRUE(runUntil(
      loop, [&] { return log.forwarding.size() >= 2; }, 10.0))
      << host->errors();
  EXPECT_FALSE(log.forwarding[1]);
  EXPECT_TRUE(log.issues.empty()) << log.issues.front();
  EXPECT_FALSE(log.closed) << *log.closed;
}

TEST_F(SessionE2E, SecondViewerIsTurnedAwayWhileASessionRuns) {
  auto phone = viewer(key);
  phone->connect(Control{Control::Open{automaticH264()}});
  // Video must be flowing first, so that the second viewer meets a running session and not one
  // still opening.
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().videos > 0; }, 30.0))
      << host->output() << host->errors();
  // The tablet gets its own address and key, so it does not stand in for the phone's pairing.
  ASSERT_TRUE(pairDevice("100.101.102.105", keyOf(8)));
  auto tablet = viewer(keyOf(8), "100.101.102.105");
  tablet->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return tablet->log().closed.has_value(); }, 15.0));
  EXPECT_EQ(tablet->log().videos, 0);
  EXPECT_FALSE(phone->log().closed) << "the first session goes on";
}

TEST_F(SessionE2E, WrongKeyFailsTheHandshakeAndTheHostServesTheRightOne) {
  // Same source as the paired viewer but key 9 instead of 7, so only the key can be what fails.
  auto impostor = viewer(keyOf(9));
  impostor->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return impostor->log().closed.has_value(); }, 15.0));
  EXPECT_FALSE(impostor->log().ready) << "the handshake proves the key";
  EXPECT_TRUE(impostor->log().controls.empty());

  // Uses the same host process, which shows that a failed handshake neither ends it nor keeps the
  // paired device out.
  auto phone = viewer(key);
  phone->connect(Control{Control::Open{automaticH264()}});
  EXPECT_TRUE(runUntil(
      loop, [&] { return phone->log().welcome.has_value(); }, 30.0))
      << phone->log().closed.value_or("") << "\n"
      << host->output() << host->errors();
}

TEST_F(SessionE2E, SourceOutsideTheTailnetIsClosed) {
  const std::string outsider = "100.128.0.1";
  EXPECT_TRUE(closedWithoutReply(outsider));
  // Even the paired key does not help from this source: the link closes before the handshake is
  // done.
  auto stranger = viewer(key, outsider);
  stranger->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return stranger->log().closed.has_value(); }, 15.0));
  EXPECT_FALSE(stranger->log().ready);
}

TEST_F(SessionE2E, SigtermDuringASessionEndsTheHostWithStatusZero) {
  auto phone = viewer(key);
  phone->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().videos > 0; }, 30.0))
      << host->output() << host->errors();
  host->terminate();
  EXPECT_EQ(host->wait(5.0), std::optional<int>(0)) << host->output() << host->errors();
  // The loop has to turn again for the viewer to take in that its link has closed.
  EXPECT_TRUE(runUntil(
      loop, [&] { return phone->log().closed.has_value(); }, 5.0));
}

}  // namespace
}  // namespace pavo::testing
