/*
 * Sends a viewer's tone through the host's voice path into a private sound server and checks which
 * source is the default and what a recorder hears. openOnRoute comes first in each test, since it
 * hands the route to the fixture before the host is created; forward then starts the forwarding.
 * One test ends it by a barrier, the other by changing the default source from outside. Both must
 * finish with test_mic as the default source and no previous microphone left in defaults.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/host_dispatch_fixture.h"
#include "support/child_process.h"
#include "voice/linux/pulse_voice_route.h"
#include "voice/loopback_device.h"
#include "voice/pulse_daemon.h"
#include "voice/tone.h"

namespace pavo {
namespace {

using testing::PulseDaemon;
using testing::SoundServer;

// A real session on the host controller whose voice goes through the real route into a
// private sound server of each kind; parec records the default source as any application would.
class VoiceSessionTest : public testing::HostDispatchTest,
                         public ::testing::WithParamInterface<SoundServer> {
 protected:
  // The host lives in the base class, which is destroyed after route and daemon, so it is dropped
  // here while the route it was given still exists.
  ~VoiceSessionTest() override { host.reset(); }

  void SetUp() override {
    HostDispatchTest::SetUp();
    // A failed assertion returns at once, so route stays null when the server did not come up.
    ASSERT_TRUE(daemon.running()) << daemon.failure;
    route = std::make_unique<PulseVoiceRoute>(loop, defaults, daemon.server());
  }

  testing::LinkViewer& openOnRoute() {
    pair(testing::phoneAddress, testing::keyOf(1));
    voiceRoute = route.get();
    audioDevices = route.get();
    host = HostModel::create(services(), false);
    loop.runPending();
    auto& viewer = connect(testing::phoneAddress, testing::keyOf(1));
    viewer.send(Control{Control::Open{ViewerPreferences{}}});
    // Waiting for closed as well lets a refused viewer end the wait early.
    settle([&] { return host->connected() || viewer.closed(); });
    barrier(viewer);
    return viewer;
  }

  // 20 ms packets of the tone, paced in real time, for `seconds`.
  void speak(testing::LinkViewer& viewer, double seconds) {
    auto next = std::chrono::steady_clock::now();
    // 1.5 s makes 75 packets of 960 samples, 72000 samples in all; starting packet k at sample k *
    // 960 keeps the phase unbroken across packets.
    auto packets = static_cast<std::size_t>(seconds * 50);
    for (std::size_t k = 0; k < packets; ++k) {
      viewer.link->send(Kind::audio, testing::tone(k * 960, 960));
      // The deadline advances from the last deadline, not from the current time, so late wake-ups
      // do not add up and starve the buffer.
      next += std::chrono::milliseconds(20);
      loop.runUntil([&] { return std::chrono::steady_clock::now() >= next; }, 1);
    }
  }

  // Declared before route, so the server outlives the route that talks to it.
  PulseDaemon daemon{GetParam()};
  std::unique_ptr<PulseVoiceRoute> route;
};

TEST_P(VoiceSessionTest, TheViewersToneReachesTheDefaultSourceAndTheMicrophoneComesBack) {
  auto& viewer = openOnRoute();
  EXPECT_TRUE(host->hasAudio());
  forward(viewer);
  ASSERT_TRUE(host->forwarding());
  EXPECT_EQ(daemon.defaultSource(), std::string(loopback_device::sourceName));

  auto file = daemon.directory() / "recorded.raw";
  {
    testing::ChildProcess parec({"parec", "--server=" + daemon.server(), "--raw", "--format=s16le",
                                 "--rate=48000", "--channels=1", "--latency-msec=20",
                                 file.string()});
    // The talk waits until the server lists the recording stream, because sound sent earlier would
    // be missing from the file.
    for (int i = 0; i < 100; ++i) {
      auto outputs = daemon.pactl({"list", "short", "source-outputs"});
      if (outputs && !outputs->empty()) break;
      drain(0.02);
    }
    speak(viewer, 1.5);
    EXPECT_EQ(route->status()->underruns, 0);
    drain(0.3);
    // The end of the talk runs the buffer dry once.
    EXPECT_EQ(route->status()->underruns, 1);
    EXPECT_EQ(route->status()->discardedBytes, 0);
  }
  barrier(viewer);  // its `sky` false ends forwarding
  EXPECT_FALSE(host->forwarding());
  EXPECT_EQ(daemon.defaultSource(), PulseDaemon::microphone);
  EXPECT_FALSE(defaults.previousMic());

  std::ifstream in(file, std::ios::binary);
  auto recording = testing::analyse(std::string(std::istreambuf_iterator<char>(in), {}));
  // 72000 samples were spoken; asking for more than 48000 leaves room for some loss at the ends.
  EXPECT_GT(recording.samples.size(), std::size_t{48000});
  EXPECT_NEAR(recording.frequency, testing::toneHz, 10);
  EXPECT_NEAR(recording.peak, testing::toneAmplitude, 80);
  // The tone's period is 48 samples and it touches zero for one sample every 24, so a run of four
  // zeros means a gap in the sound.
  EXPECT_LT(recording.longestSilence, std::size_t{4});
}

TEST_P(VoiceSessionTest, SwitchingTheMicrophoneWhileForwardingStopsItAndKeepsTheChoice) {
  auto& viewer = openOnRoute();
  forward(viewer);
  ASSERT_TRUE(daemon.pactl({"set-default-source", PulseDaemon::microphone}));
  auto mark = viewer.controls.size();
  std::size_t sample = 0;
  // Audio keeps flowing while the test waits, so the change is noticed in the middle of a talk;
  // only issues after mark count.
  ASSERT_TRUE(settle([&] {
    viewer.link->send(Kind::audio, testing::tone(sample, 960));
    sample += 960;
    drain(0.02);
    return !issuesSince(viewer, mark).empty();
  }));
  barrier(viewer);
  EXPECT_EQ(issuesSince(viewer, mark),
            (std::vector{Control::Issue{IssueScope::voice,
                                        "The Mac’s microphone changed. Forwarding stopped."}}));
  EXPECT_FALSE(host->forwarding());
  EXPECT_EQ(daemon.defaultSource(), PulseDaemon::microphone);
  EXPECT_FALSE(defaults.previousMic());
}

INSTANTIATE_TEST_SUITE_P(Servers, VoiceSessionTest,
                         ::testing::Values(SoundServer::pulseAudio, SoundServer::pipeWire),
                         [](const auto& tested) {
                           return std::string(testing::nameOf(tested.param));
                         });

}  // namespace
}  // namespace pavo
