/*
 * Runs the host controller on fakes with a HostJournal attached, and checks which lines it tells,
 * in what order and with what priority. The journal's callback stores a line twice: `lines` is
 * emptied by told(), so an expectation sees just what came since the last call, while `ranked`
 * keeps the whole test for priorityOf(). A test calls attach() at the moment the journal should
 * begin reading, often followed by a bare told() that throws away the opening state. From there
 * the host, the fake phones and the loop produce the events.
 */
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
    // The journal is tied to the host that exists now. A test that replaces `host` has to reset
    // the journal first and attach again afterwards.
    journal = std::make_unique<HostJournal>(
        loop, *host, [this](JournalPriority priority, const std::string& line) {
          lines.push_back(line);
          ranked.emplace_back(priority, line);
        });
  }
  // The priority each line was told with.
  JournalPriority priorityOf(const std::string& line) const {
    // The first match wins, so a line told twice with different priorities is judged by its first
    // telling.
    for (const auto& [priority, told] : ranked) {
      if (told == line) return priority;
    }
    // ADD_FAILURE does not leave the function, so a value still has to be returned. The test has
    // already failed by then, even where `info` happens to be the expected priority.
    ADD_FAILURE() << "never told: " << line;
    return JournalPriority::info;
  }
  // The lines told since the last call.
  std::vector<std::string> told() { return std::exchange(lines, {}); }

  // Ends the journal while the host it reads and the vectors its callback fills still exist.
  void TearDown() override { journal.reset(); }

  std::vector<std::string> lines;
  std::vector<std::pair<JournalPriority, std::string>> ranked;
  std::unique_ptr<HostJournal> journal;
};

TEST_F(JournalTest, TellsTheStateItFindsThenOnlyChanges) {
  // Paired before the journal exists, so the device must show up as part of the count and not as
  // an added device.
  pair(phoneAddress, keyOf(1));
  start();
  attach();
  ASSERT_TRUE(settle([&] { return host->listening(); }));
  auto first = told();
  EXPECT_THAT(first, IsSupersetOf(Lines{"Paired devices: 1", "Status: Listening on Tailscale",
                                        "Listening at " + hostAddress + ".", "Tailscale: ready",
                                        "Screen Recording: ready", "Accessibility: ready"}));
  EXPECT_THAT(first, Not(Contains(HasSubstr("Device added")))) << "the stored list is a count";
  // Four clock intervals give the journal several chances to repeat itself, and an unchanged state
  // must yield nothing.
  loop.advance(HostModel::clockInterval * 4);
  EXPECT_THAT(told(), ElementsAre()) << "the clock alone changes nothing";
  host->setSharing(false);
  EXPECT_THAT(told(), ElementsAre("Status: Hosting paused", "Stopped listening."));
}

TEST_F(JournalTest, APairingIsToldWithoutItsCodeOrKey) {
  start();
  attach();
  // Drops the opening state, so the exact list further down holds the pairing's lines alone.
  told();
  host->showCode();
  auto code = host->pairingCode();
  ASSERT_TRUE(code);
  auto pairing = parsePairingCode(*code);
  ASSERT_TRUE(pairing);
  // The phone enrolls under the key carried in the pairing code. The device's own key is a
  // different one, read from the access list below.
  auto& phone = connect(phoneAddress, pairing->key);
  ASSERT_TRUE(phone.ready);
  phone.send(Control{Control::Enroll{"Anna’s iPhone"}});
  ASSERT_TRUE(settle([&] { return !host->access().devices.empty(); }));
  // Waits for the connection to close as well as for the device to be stored, so the story is
  // complete before it is taken.
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  auto story = told();
  EXPECT_THAT(story,
              ElementsAre("Pairing code shown.", "Pairing code closed.",
                          "Device added: Anna’s iPhone (" + phoneAddress + ")",
                          "Notice: Device paired. Authenticate in Pavo Control to connect."));
  const auto& device = host->access().devices.front();
  // Three secrets are looked for in every line: the code as shown, the key inside it and the new
  // device's key, the keys in base64.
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
  // Forgetting a device during its session also ends that session. The end must still be told with
  // the device's name and address, although the device is leaving the list.
  ASSERT_TRUE(host->forget(host->access().devices.front()));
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
  // The third value is told as milliseconds at 96 to one: 960 gives 10 ms here, and 1920 gives 20
  // ms at the end.
  voice.buffer = VoiceStatus{120, 3, 960};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  EXPECT_THAT(told(), Contains("Voice: 120 ms buffered · 3 gaps · 10 ms discarded"));
  voice.buffer = VoiceStatus{80, 4, 960};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  EXPECT_THAT(told(), Not(Contains(HasSubstr("Voice")))) << "within the interval";
  // Steps one second at a time, with audio before each step, until at least a whole voiceInterval
  // has passed. The 80 ms status held back above is then due.
  for (double waited = 0; waited < HostJournal::voiceInterval; waited += 1.0) {
    sendAudio(viewer);
    loop.advance(1.0);
  }
  EXPECT_THAT(told(), Contains("Voice: 80 ms buffered · 4 gaps · 10 ms discarded"));
  // Changed again inside the new interval, so this status must not get a line of its own. It
  // appears in the closing line instead.
  voice.buffer = VoiceStatus{40, 5, 1920};
  sendAudio(viewer);
  loop.advance(HostModel::clockInterval);
  viewer.send(Control{Control::Sky{false}});
  ASSERT_TRUE(settle([&] { return !host->forwarding(); }));
  // The colon and space matter: "Voice: " matches an ordinary health line but not "Voice stopped:
  // ".
  EXPECT_THAT(told(), AllOf(Contains("Voice stopped: 40 ms buffered · 5 gaps · 20 ms discarded"),
                            Not(Contains(HasSubstr("Voice: ")))));
}

// Sessions and pairing are information, notices warnings, and a listener that cannot start
// while hosting is on an error.
TEST_F(JournalTest, EachLineHasItsPriority) {
  start();
  attach();
  host->showCode();
  auto pairing = parsePairingCode(host->pairingCode().value_or(""));
  ASSERT_TRUE(pairing);
  auto& enrolling = connect(phoneAddress, pairing->key);
  enrolling.send(Control{Control::Enroll{"Anna’s iPhone"}});
  ASSERT_TRUE(settle([&] { return enrolling.closed(); }));
  // The second connection uses the key stored for the device, since the pairing key served the
  // enrollment alone.
  auto& phone = connect(phoneAddress, host->access().devices.front().key);
  phone.send(Control{Control::Open{ViewerPreferences{}}});
  ASSERT_TRUE(settle([&] { return host->connected(); }));
  // Pausing ends the session and stops the listener, which supplies the last two lines of the
  // table.
  host->setSharing(false);
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  const std::string device = "Anna’s iPhone (" + phoneAddress + ")";
  struct Case {
    std::string line;
    JournalPriority priority;
  };
  const Case cases[] = {
      {"Status: Listening on Tailscale", JournalPriority::info},
      {"Pairing code shown.", JournalPriority::info},
      {"Device added: " + device, JournalPriority::info},
      {"Notice: Device paired. Authenticate in Pavo Control to connect.", JournalPriority::warning},
      {"Session started: " + device, JournalPriority::info},
      {"Session ended: " + device, JournalPriority::info},
      {"Stopped listening.", JournalPriority::warning},
  };
  for (const auto& c : cases) EXPECT_EQ(priorityOf(c.line), c.priority) << c.line;

  // The journal goes before the host it was built on, and attach() then makes a new one for the
  // new host.
  journal.reset();
  host.reset();
  // The same fakes, except that listening returns an error.
  auto failing = services();
  failing.listen = [](MainLoop&, TransportContext&, const std::string&, std::uint16_t,
                      TailListener::Route) -> Result<std::shared_ptr<Ingress>> {
    return PavoError{"The port is in use."};
  };
  host = HostModel::create(failing);
  attach();
  host->setSharing(true);  // paused above, and kept in the defaults
  loop.runPending();
  ASSERT_FALSE(host->listening());
  // The "Notice: " prefix does not settle the priority: the pairing notice above is a warning,
  // while this one is an error.
  EXPECT_EQ(priorityOf("Notice: The port is in use."), JournalPriority::error);
}

}  // namespace
}  // namespace pavo::testing
