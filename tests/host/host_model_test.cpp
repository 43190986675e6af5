/*
 * Runs a host model behind its real listener, with vault, tailnet and clock under the test's
 * control, and checks when it listens, whom it admits and how sessions end. Stored state has to be
 * in place before start(), which reads the access list and the hosting setting. Viewers then
 * connect with an address and a key, and a session begins once they send an opening control.
 * Timeouts and retries move only with loop.advance(), while anything that crosses a link needs
 * settle() or drain() before it can be seen. Tests that go round a loop reset the host and start
 * another on the same fixture, so its counters carry over.
 */
#include "host/host_model.h"

#include <gtest/gtest.h>

#include "host/host_fixture.h"

namespace pavo {
namespace {

using testing::hostAddress;
using testing::keyOf;
using testing::phoneAddress;
using testing::tabletAddress;

// Hosting and admission: the real listener's refusals and limits are part of the subject.
class HostModelTest : public testing::HostTest {
 protected:
  HostModelTest() : HostTest(testing::Listener::tailnet) {}
};

// With nothing stored, hosting defaults to on and both display permissions to off. The voice
// restore happens once at start, without any session having run.
TEST_F(HostModelTest, FreshInstallationHostsAtOnce) {
  start();
  EXPECT_TRUE(host->loaded());
  EXPECT_TRUE(host->sharing());
  EXPECT_TRUE(host->listening());
  EXPECT_EQ(host->address(), hostAddress);
  EXPECT_FALSE(host->allowResize());
  EXPECT_FALSE(host->allowPavoDisplay());
  EXPECT_FALSE(host->notice());
  EXPECT_EQ(voice.restores, 1);
}

TEST_F(HostModelTest, UnreadableStorageNeverStartsTheListener) {
  vault.failRead = true;
  start();
  EXPECT_FALSE(host->loaded());
  EXPECT_EQ(host->notice(), "Couldn’t read Keychain (-1).");
  // Neither switching sharing on nor four seconds of clock time may open the listener while the
  // list is unread. Four seconds is more than the 3.6 after which a blocked listener is up again
  // in ListenerFailureIsShownAndRetried.
  host->setSharing(true);
  loop.advance(4);
  EXPECT_FALSE(host->listening());
  EXPECT_EQ(vault.saves, 0);
}

TEST_F(HostModelTest, StoredItemFormsDecideTheAccessList) {
  // A bare key in the vault is accepted as the earlier build's pairing: the host loads with no
  // devices and keeps the key in previousBuild.
  vault.item = keyOf(9);
  start();
  EXPECT_TRUE(host->loaded());
  EXPECT_TRUE(host->access().devices.empty());
  EXPECT_EQ(host->access().previousBuild, keyOf(9));
  host.reset();

  // These 33 bytes are neither a key nor a list. The host must stay unloaded with a notice; taking
  // them for an empty list would let a later save replace the item.
  vault.item = Bytes(33, '{');
  start();
  EXPECT_FALSE(host->loaded());
  EXPECT_TRUE(host->notice().has_value());
  EXPECT_FALSE(host->listening());
}

TEST_F(HostModelTest, StoredHostingOffKeepsThePause) {
  ASSERT_TRUE(defaults.setHosting(false));
  start();
  EXPECT_FALSE(host->sharing());
  EXPECT_FALSE(host->listening());
  // The switch acts at once and is also written to the defaults, so the next start would host
  // again.
  host->setSharing(true);
  EXPECT_TRUE(host->listening());
  EXPECT_EQ(defaults.optionalBool("hosting"), true);
}

TEST_F(HostModelTest, AtMostFourLinksWaitAndEachForEightSeconds) {
  // One link from each of four devices: no address is over its share, so nobody gives way.
  const std::vector<std::string> sources = {phoneAddress, tabletAddress, "100.101.102.106",
                                            "100.101.102.107"};
  AccessList list;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto seed = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(list.add("Device " + std::to_string(i), sources[i], keyOf(seed)).has_value());
  }
  vault.item = *encodeAccessList(list);
  start();
  std::vector<testing::LinkViewer*> waiting;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    waiting.push_back(&connect(sources[i], keyOf(static_cast<std::uint8_t>(i + 1))));
  }
  // The viewers are ready but have sent no opening control, and that is what keeps their links
  // waiting.
  for (auto* viewer : waiting) EXPECT_TRUE(viewer->ready);
  // The fifth link comes from a paired device that already has one waiting. The newcomer is turned
  // away before it is ready, and the four earlier links stay open, as the check after 7.9 seconds
  // shows.
  auto& fifth = connect(phoneAddress, keyOf(1));
  EXPECT_FALSE(fifth.ready);
  EXPECT_TRUE(fifth.closed());

  // The two steps straddle the limit: 7.9 seconds is just short of eight, and 7.9 + 0.2 = 8.1 is
  // past it. The drain in between lets a premature close reach the viewers, so that finding them
  // open means something.
  loop.advance(7.9);
  drain();
  for (auto* viewer : waiting) EXPECT_FALSE(viewer->closed());
  loop.advance(0.2);
  EXPECT_TRUE(settle([&] {
    return std::all_of(waiting.begin(), waiting.end(), [](auto* v) { return v->closed(); });
  }));
}

TEST_F(HostModelTest, OneSessionAtATime) {
  pair(phoneAddress, keyOf(1));
  AccessList list;
  ASSERT_TRUE(list.add("Phone", phoneAddress, keyOf(1)).has_value());
  ASSERT_TRUE(list.add("Tablet", tabletAddress, keyOf(2)).has_value());
  vault.item = *encodeAccessList(list);
  start();
  auto& phone = connect(phoneAddress, keyOf(1));
  phone.send(Control{Control::Open{}});
  ASSERT_TRUE(settle([&] { return host->connected(); }));
  // The tablet is paired with a valid key, so the running session is the only reason for refusing
  // it.
  auto& tablet = connect(tabletAddress, keyOf(2));
  EXPECT_FALSE(tablet.ready);
  EXPECT_TRUE(tablet.closed());
}

TEST_F(HostModelTest, EndingASessionSaysWhyAndCloses) {
  struct Case {
    bool withPreferences;
    std::string expected;
  };
  for (const Case& c : {Case{true, "end"}, Case{false, "error"}}) {
    pair(phoneAddress, keyOf(1));
    start();
    auto& viewer = connect(phoneAddress, keyOf(1));
    // The opening control decides the form of the goodbye: a viewer that sent Open gets an End
    // with a reason, one that sent StartDesktop gets the same text in an Error.
    viewer.send(c.withPreferences ? Control{Control::Open{}} : Control{Control::StartDesktop{}});
    ASSERT_TRUE(settle([&] { return host->connected(); }));
    host->endSession(HostModel::endedByHost);
    EXPECT_FALSE(host->connected());
    ASSERT_TRUE(settle([&] { return viewer.closed(); }));
    auto names = viewer.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), c.expected);
    const auto& last = viewer.controls.back();
    std::string reason =
        c.withPreferences ? last.get<Control::End>()->reason : last.get<Control::Error>()->message;
    EXPECT_EQ(reason, HostModel::endedByHost);
    EXPECT_TRUE(desktops.last().stopped);
    // A lower bound, because the counter belongs to the fixture and the second round adds to the
    // first.
    EXPECT_GE(monitors.resets, 1);
    host.reset();
  }
}

TEST_F(HostModelTest, ViewerClosingEndsTheSessionWithoutAReply) {
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  // The link is dropped without a Disconnect, so the host has to notice the close itself and stop
  // the desktop.
  viewer.link->close();
  ASSERT_TRUE(settle([&] { return !host->connected(); }));
  EXPECT_TRUE(desktops.last().stopped);
}

TEST_F(HostModelTest, VanishedAddressStopsHostingAndLooksAgain) {
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  // Counted before the address vanishes, so that a higher number afterwards proves a new lookup
  // and not the one made at start.
  int lookups = tailnet.lookups;
  tailnet.local.clear();
  tailnet.address.reset();
  loop.advance(3.6);
  EXPECT_FALSE(host->listening());
  EXPECT_FALSE(host->connected());
  EXPECT_FALSE(host->address());
  EXPECT_GT(tailnet.lookups, lookups);
  // The relay is shut down with the listener, so the viewer sees its link end.
  EXPECT_TRUE(settle([&] { return viewer.closed(); }));

  // Both the local addresses and the tailnet's answer come back, and hosting resumes with the
  // clock alone, without a call to the host.
  tailnet.local = {hostAddress};
  tailnet.address = hostAddress;
  loop.advance(3.6);
  EXPECT_TRUE(host->listening());
}

TEST_F(HostModelTest, PausingClosesWaitingLinksAndTheInvitation) {
  pair(phoneAddress, keyOf(1));
  start();
  auto& waiting = connect(phoneAddress, keyOf(1));
  host->showCode();
  ASSERT_TRUE(host->invitation());
  host->setSharing(false);
  EXPECT_FALSE(host->listening());
  EXPECT_FALSE(host->invitation());
  EXPECT_EQ(defaults.optionalBool("hosting"), false);
  // The host's own state changes within setSharing(), but the close has to travel to the viewer,
  // hence the wait.
  EXPECT_TRUE(settle([&] { return waiting.closed(); }));
}

// Pausing and quitting both stop the listener; its relay stays up until the viewer has its
// `end` and the goodbyes are through, and only then is the listener reported stopped.
TEST_F(HostModelTest, StoppingTheListenerTellsTheViewerBeforeItsRelayGoes) {
  // Quitting first: pausing is stored, and a later host would start paused.
  for (bool quitting : {true, false}) {
    auto& viewer = openSession();
    ASSERT_TRUE(host->connected());
    bool stopped = false;
    if (quitting) {
      host->stopListening([&] { stopped = true; });
    } else {
      host->setSharing(false);
    }
    // listening() turns false at once, although the relay still has to carry the goodbye. Code
    // that needs the listener really gone has to wait for the callback.
    EXPECT_FALSE(host->listening());
    EXPECT_FALSE(host->connected());
    ASSERT_TRUE(settle([&] { return viewer.closed(); }));
    ASSERT_FALSE(viewer.controls.empty());
    // get() gives null when the last control is of another type; the assertion then prints that
    // control's name instead of dereferencing null.
    const auto* end = viewer.controls.back().get<Control::End>();
    ASSERT_NE(end, nullptr) << viewer.names().back();
    EXPECT_EQ(end->reason, HostModel::endedByHost);
    if (quitting) {
      EXPECT_TRUE(settle([&] { return stopped; }));
    }
    host.reset();
  }
}

TEST_F(HostModelTest, ListenerFailureIsShownAndRetried) {
  // Someone else holds the port on the host's address.
  auto blocker =
      TailListener::create(loop, transport, hostAddress, port, [](auto&) { return std::nullopt; });
  ASSERT_TRUE(blocker.has_value());
  start();
  EXPECT_FALSE(host->listening());
  EXPECT_EQ(host->notice(), "Address already in use");
  (*blocker)->stop();
  // The blocker has to let go of the port before the clock moves, or the retry would meet the same
  // error. A retry that succeeds also clears the notice.
  blocker->reset();
  loop.advance(3.6);
  EXPECT_TRUE(host->listening());
  EXPECT_FALSE(host->notice());
}

}  // namespace
}  // namespace pavo
