/*
 * Runs PulseVoiceRoute against real private sound servers and checks with pactl what it did to the
 * default source. The fixture's tests run once per server kind, with a fresh daemon and a route
 * that SetUp builds but does not start. They follow the remembered microphone through the defaults
 * store: saved at start, cleared once given back, kept when the server dies or the host is killed.
 * The killed host is this same test binary, started again as a child with a filter and two
 * environment variables.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "settings/defaults_store.h"
#include "support/virtual_main_loop.h"
#include "voice/linux/pulse_voice_route.h"
#include "voice/loopback_device.h"
#include "voice/pulse_daemon.h"
#include "voice/tone.h"
#include "voice/voice_messages.h"

namespace pavo {
namespace {

using testing::PulseDaemon;
using testing::SoundServer;
using testing::tone;
const std::string loopbackName(loopback_device::sourceName);

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only names the file. The process ID keeps test processes running side by side apart; tests in
// one process share the path, so the fixture removes its directory after each test.
std::filesystem::path scratchDefaults(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("pavo-voice-" + name + "-" + std::to_string(getpid())) / "defaults.json";
}

// The route against a private sound server of each kind; pactl is the witness.
class PulseRouteTest : public ::testing::TestWithParam<SoundServer> {
 protected:
  PulseRouteTest() : defaults(scratchDefaults("route")) {}
  ~PulseRouteTest() override {
    // The route goes before its defaults file is removed, while the daemon, loop and store it was
    // given still exist.
    route.reset();
    std::filesystem::remove_all(defaults.path().parent_path());
  }
  void SetUp() override {
    // When this fails the route stays null; gtest then skips the test body, so no test touches it.
    ASSERT_TRUE(daemon.running()) << daemon.failure;
    route = std::make_unique<PulseVoiceRoute>(loop, defaults, daemon.server());
  }
  // Starts the route; a failure says which step refused.
  void startRoute() {
    // A failed ASSERT leaves only this function, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    auto started = route->start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }
  // Sends payloads until one fails; its message.
  std::string firstFailure(double seconds = 5) {
    // Stays empty when no payload fails in time. `sample` advances by 960 a payload, so the tone
    // runs on without a jump.
    std::string message;
    std::size_t sample = 0;
    loop.runUntil(
        [&] {
          auto played = route->receive(tone(sample, 960));
          sample += 960;
          if (!played) message = played.error().message;
          return !played;
        },
        seconds);
    return message;
  }

  // Declared first, so the server is up before the other members are built and goes after them.
  PulseDaemon daemon{GetParam()};
  testing::VirtualMainLoop loop;
  DefaultsStore defaults;
  std::unique_ptr<PulseVoiceRoute> route;
};

TEST_P(PulseRouteTest, StartSwitchesTheDefaultSourceAndStopGivesItBack) {
  EXPECT_TRUE(route->hasLoopback());
  ASSERT_NO_FATAL_FAILURE(startRoute());
  EXPECT_EQ(daemon.defaultSource(), loopbackName);
  EXPECT_TRUE(route->defaultInputIsLoopback());
  EXPECT_EQ(defaults.previousMic(), PulseDaemon::microphone);
  ASSERT_TRUE(route->start().has_value());  // already running: nothing more
  ASSERT_TRUE(route->receive(tone(0, 960)).has_value());
  // 960 samples are 20 ms, which is 48 samples per millisecond.
  EXPECT_EQ(route->status()->bufferedMS, 20);
  route->stop();
  EXPECT_EQ(daemon.defaultSource(), PulseDaemon::microphone);
  EXPECT_FALSE(defaults.previousMic());
  EXPECT_FALSE(route->status());
  EXPECT_TRUE(route->receive(tone(0, 960)).has_value());  // after stop: ignored
}

// Feeds 25 payloads of 20 ms in real time, half a second of sound, and compares the number of
// buffers pulled with the time elapsed.
TEST_P(PulseRouteTest, TheOutputPullsTenMillisecondBuffers) {
  ASSERT_NO_FATAL_FAILURE(startRoute());
  auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (std::size_t k = 0; k < 25; ++k) {
    ASSERT_TRUE(route->receive(tone(k * 960, 960)).has_value());
    // Sleeping until a deadline that moves by exactly 20 ms keeps one late wake-up from delaying
    // all later payloads, which could cause underruns.
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  auto status = *route->status();
  // One buffer per 10 ms played, and at most the server's three ahead of that.
  auto played = static_cast<std::int64_t>(secondsSince(start) * 100);
  // After 0.5 s `played` is 50, so 40 to 54 callbacks pass. The cast rounds down, which the upper
  // bound has to allow for besides the three buffers ahead.
  EXPECT_GE(status.callbacks, played - 10);
  EXPECT_LE(status.callbacks, played + 4);
  // A payload is 960 samples of 2 bytes, 1920 bytes; more than 20 of the 25 sent must have been
  // played.
  EXPECT_GT(status.playedBytes, 20 * 1920);
  EXPECT_EQ(status.underruns, 0);
}

// Remembering the loopback as the previous microphone would make stop restore the loopback to
// itself, so start saves nothing and stop leaves the default alone.
TEST_P(PulseRouteTest, LoopbackAlreadyDefaultIsNotRemembered) {
  ASSERT_TRUE(daemon.switchDefaultSource(loopbackName));
  ASSERT_NO_FATAL_FAILURE(startRoute());
  EXPECT_FALSE(defaults.previousMic());
  route->stop();
  EXPECT_EQ(daemon.defaultSource(), loopbackName);
}

// The odd payload has 1919 bytes and ends in half a sample; 9000 samples would be 187.5 ms at
// once. Each call must succeed, because an error from receive means forwarding has ended.
TEST_P(PulseRouteTest, OddAndOversizedPayloadsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(startRoute());
  auto odd = tone(0, 960);
  odd.pop_back();
  EXPECT_TRUE(route->receive(odd).has_value());
  EXPECT_TRUE(route->receive(tone(0, 9000)).has_value());
  EXPECT_TRUE(route->receive(tone(0, 1)).has_value());
  EXPECT_EQ(route->status()->bufferedMS, 0);
}

TEST_P(PulseRouteTest, TheUsersOwnSwitchStopsForwardingAndStays) {
  ASSERT_NO_FATAL_FAILURE(startRoute());
  // Plain pactl, without waiting for the switch to show: firstFailure keeps sending until the
  // route notices.
  ASSERT_TRUE(daemon.pactl({"set-default-source", PulseDaemon::microphone}));
  EXPECT_EQ(firstFailure(), voice_messages::microphoneChanged);
  route->stop();
  EXPECT_EQ(daemon.defaultSource(), PulseDaemon::microphone);
  EXPECT_FALSE(defaults.previousMic());
}

// Unloading the module that made test_mic stands for pulling the plug. With the source gone there
// is nothing to switch back to, so stop keeps the loopback as default and drops the saved name.
TEST_P(PulseRouteTest, AnUnpluggedMicrophoneLeavesTheLoopbackAndIsForgotten) {
  ASSERT_NO_FATAL_FAILURE(startRoute());
  auto module = daemon.moduleOf(PulseDaemon::microphone);
  ASSERT_TRUE(module);
  ASSERT_TRUE(daemon.pactl({"unload-module", *module}));
  // PipeWire's pulse server lists the source a moment after unloading its module.
  for (int i = 0; i < 100 && daemon.hasSource(PulseDaemon::microphone); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(daemon.hasSource(PulseDaemon::microphone));
  route->stop();
  EXPECT_EQ(daemon.defaultSource(), loopbackName);
  EXPECT_FALSE(defaults.previousMic());
}

TEST_P(PulseRouteTest, AServerThatGoesAwayStopsTheVirtualMicrophone) {
  ASSERT_NO_FATAL_FAILURE(startRoute());
  daemon.kill();
  EXPECT_EQ(firstFailure(), voice_messages::outputStopped);
  auto start = std::chrono::steady_clock::now();
  // The server can no longer answer, so stop must not wait for it for long.
  route->stop();
  EXPECT_LT(secondsSince(start), 2.0);
  // Nothing could be given back, so it is kept for the next launch.
  EXPECT_EQ(defaults.previousMic(), PulseDaemon::microphone);
  EXPECT_FALSE(route->hasLoopback());
}

// SIGKILL gives the host no chance to clean up: the loopback stays the default and the
// microphone's name stays in the defaults file, from which a new route restores it.
TEST_P(PulseRouteTest, AKilledHostGivesTheMicrophoneBackAtItsNextLaunch) {
  auto log = daemon.directory() / "child.log";
  // /proc/self/exe is the running test binary, so the child needs no program of its own.
  testing::Spawned child({"/proc/self/exe", "--gtest_filter=PulseRouteChild.ForwardsUntilKilled"},
                         {"PAVO_VOICE_CHILD_SERVER=" + daemon.server(),
                          "PAVO_VOICE_CHILD_DEFAULTS=" + defaults.path().string()},
                         log);
  ASSERT_TRUE(child.started());
  // Waits up to 200 times 50 ms, about 10 s, for the child's switch to show on the server.
  for (int i = 0; i < 200 && daemon.defaultSource() != loopbackName; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(daemon.defaultSource(), loopbackName);
  // Returns only once the child is gone, so it can change neither the defaults nor the server
  // after this.
  child.kill(SIGKILL);
  // The child wrote this name through its own store on the same file; this store was made earlier
  // and must still see it.
  EXPECT_EQ(defaults.previousMic(), PulseDaemon::microphone);

  PulseVoiceRoute next(loop, defaults, daemon.server());
  next.restorePrevious();
  EXPECT_EQ(daemon.defaultSource(), PulseDaemon::microphone);
  EXPECT_FALSE(defaults.previousMic());
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseRouteTest,
                         ::testing::Values(SoundServer::pulseAudio, SoundServer::pipeWire),
                         [](const auto& tested) {
                           // Becomes the suffix of the test's name, where gtest allows only
                           // letters, digits and underscores.
                           return std::string(testing::nameOf(tested.param));
                         });

// The host of the test above: forwards until it is killed (at most 30 s).
TEST(PulseRouteChild, ForwardsUntilKilled) {
  const char* server = std::getenv("PAVO_VOICE_CHILD_SERVER");
  const char* file = std::getenv("PAVO_VOICE_CHILD_DEFAULTS");
  // In an ordinary run of the whole binary the variables are unset, and the test skips itself.
  if (!server || !file) GTEST_SKIP() << "run by AKilledHostGivesTheMicrophoneBackAtItsNextLaunch";
  testing::VirtualMainLoop loop;
  DefaultsStore defaults{std::filesystem::path(file)};
  PulseVoiceRoute route(loop, defaults, server);
  ASSERT_TRUE(route.start().has_value());
  // Keeps the route running for the parent to kill, and bounds the child's life should the parent
  // end first.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// The socket path does not exist, so each call has to fail or do nothing promptly; all of them
// together get one second.
TEST(PulseRouteWithoutServer, ReadsAsUnavailableWithoutHanging) {
  testing::VirtualMainLoop loop;
  DefaultsStore defaults(scratchDefaults("none"));
  PulseVoiceRoute route(loop, defaults, "unix:/nonexistent/pavo/native");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(route.hasLoopback());
  auto started = route.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, voice_messages::unavailable);
  EXPECT_FALSE(route.defaultInputIsLoopback());
  route.restorePrevious();
  EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
}  // namespace pavo
