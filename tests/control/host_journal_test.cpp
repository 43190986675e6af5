#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/host_journal.h"
#include "host/host_dispatch_fixture.h"
#include "wire/base64.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

using Lines = std::vector<std::string>;

// The host controller on fakes with the headless host's journal reading it.
class JournalTest : public HostDispatchTest {
 protected:
  void attach() {
    journal = std::make_unique<HostJournal>(
        loop, *host, [this](const std::string& line) { lines.push_back(line); });
  }
  // The lines told since the last call.
  std::vector<std::string> told() { return std::exchange(lines, {}); }

  void TearDown() override { journal.reset(); }

  std::vector<std::string> lines;
  std::unique_ptr<HostJournal> journal;
};

TEST_F(JournalTest, TellsTheStateItFindsThenOnlyChanges) {
  pair(phoneAddress, keyOf(1));
  start();
  attach();
  ASSERT_TRUE(settle([&] { return host->listening(); }));
  auto first = told();
  EXPECT_THAT(first, IsSupersetOf(Lines{"Paired devices: 1", "Status: Listening on Tailscale",
                                        "Listening at " + hostAddress + ".", "Tailscale: ready",
                                        "Screen Recording: ready", "Accessibility: ready"}));
  EXPECT_THAT(first, Not(Contains(HasSubstr("Device added")))) << "the stored list is a count";
  loop.advance(HostModel::clockInterval * 4);
  EXPECT_THAT(told(), ElementsAre()) << "the clock alone changes nothing";
  host->setSharing(false);
  EXPECT_THAT(told(), ElementsAre("Status: Hosting paused", "Stopped listening."));
}

TEST_F(JournalTest, APairingIsToldWithoutItsCodeOrKey) {
  start();
  attach();
  told();
  host->showCode();
  auto code = host->pairingCode();
  ASSERT_TRUE(code);
  auto pairing = parsePairingCode(*code);
  ASSERT_TRUE(pairing);
  auto& phone = connect(phoneAddress, pairing->key);
  ASSERT_TRUE(phone.ready);
  phone.send(Control{Control::Enroll{"Anna’s iPhone"}});
  ASSERT_TRUE(settle([&] { return !host->access().devices.empty(); }));
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  auto story = told();
  EXPECT_THAT(story,
              ElementsAre("Pairing code shown.", "Pairing code closed.",
                          "Device added: Anna’s iPhone (" + phoneAddress + ")",
                          "Notice: Device paired. Authenticate in Pavo Control to connect."));
  const auto& device = host->access().devices.front();
  for (const auto& secret : {*code, base64Encode(pairing->key), base64Encode(device.key)}) {
    for (const auto& line : story) EXPECT_THAT(line, Not(HasSubstr(secret)));
  }
}

TEST_F(JournalTest, ASessionIsToldWithItsDeviceFromStartToEnd) {
  pair(phoneAddress, keyOf(1), "Office iPad");
  start();
  attach();
  told();
  auto& phone = connect(phoneAddress, keyOf(1));
  phone.send(Control{Control::Open{ViewerPreferences{}}});
  ASSERT_TRUE(settle([&] { return host->connected(); }));
  EXPECT_THAT(told(), IsSupersetOf(Lines{"Session started: Office iPad (" + phoneAddress + ")",
                                         "Status: Sharing display"}));
  host->forget(host->access().devices.front());
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  EXPECT_THAT(told(), IsSupersetOf(Lines{"Session ended: Office iPad (" + phoneAddress + ")",
                                         "Device removed: Office iPad (" + phoneAddress + ")",
                                         "Status: Listening on Tailscale"}));
}

TEST_F(JournalTest, VoiceHealthIsToldAtMostOnceAnIntervalAndItsLastLineAtTheEnd) {
  auto& viewer = open();
  attach();
  told();
  forward(viewer);
  voice.buffer = VoiceStatus{120, 3, 960};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  EXPECT_THAT(told(), Contains("Voice: 120 ms buffered · 3 gaps · 10 ms discarded"));
  voice.buffer = VoiceStatus{80, 4, 960};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  EXPECT_THAT(told(), Not(Contains(HasSubstr("Voice")))) << "within the interval";
  for (double waited = 0; waited < HostJournal::voiceInterval; waited += 1.0) {
    sendAudio(viewer);
    loop.advance(1.0);
  }
  EXPECT_THAT(told(), Contains("Voice: 80 ms buffered · 4 gaps · 10 ms discarded"));
  voice.buffer = VoiceStatus{40, 5, 1920};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  viewer.send(Control{Control::Sky{false}});
  ASSERT_TRUE(settle([&] { return !host->forwarding(); }));
  EXPECT_THAT(told(), AllOf(Contains("Voice stopped: 40 ms buffered · 5 gaps · 20 ms discarded"),
                            Not(Contains(HasSubstr("Voice: ")))));
}

}  // namespace
}  // namespace pavo::testing
