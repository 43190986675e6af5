/*
 * Checks who is admitted with which key from which address, and what a new link's first message
 * leads to. Paired devices, stored settings and the fake vault are set up before `start()`, since
 * the host reads them as it comes up. A test then shows a code if it needs one, connects a test
 * viewer and judges the result by the viewer's `ready`, `closed()` and received controls and by
 * the host's own state. `settle` waits for link traffic, while expiry and other timers move only
 * with `loop.advance`.
 */
#include <gtest/gtest.h>

#include "host/host_fixture.h"
#include "host/host_model.h"
#include "wire/pairing.h"

namespace pavo {
namespace {

using testing::hostAddress;
using testing::keyOf;
using testing::phoneAddress;
using testing::tabletAddress;

// Who gets in with which key from which address: admission, so through the real listener.
class HostHandshakeTest : public testing::HostTest {
 protected:
  HostHandshakeTest() : HostTest(testing::Listener::tailnet) {}

  // The invitation key, read back from the pairing code the window would show.
  Bytes invitationKey() {
    // Needs a live invitation, so `showCode()` must come first. The checks are EXPECT because an
    // ASSERT returns without a value and cannot stand in a function that returns one.
    auto code = host->pairingCode();
    EXPECT_TRUE(code.has_value());
    auto pairing = parsePairingCode(*code);
    EXPECT_TRUE(pairing.has_value());
    return pairing->key;
  }
};

TEST_F(HostHandshakeTest, OwnAddressNeedsARunningSelfTest) {
  start();
  host->showCode();
  // The key is the live invitation's, so the refusal can only come from the address: it is the
  // host's own.
  auto& own = connect(hostAddress, invitationKey());
  EXPECT_FALSE(own.ready);
  EXPECT_TRUE(own.closed());
}

TEST_F(HostHandshakeTest, EnrolmentPairsOnceAndStoresTheDevice) {
  start();
  host->showCode();
  Bytes code = invitationKey();
  auto& phone = connect(phoneAddress, code);
  ASSERT_TRUE(phone.ready);
  // The curly apostrophe is not ASCII, so the name also shows that such text survives the message
  // and the stored list unchanged.
  phone.send(Control{Control::Enroll{"Anna’s iPhone"}});
  // The host closes the link after its reply, so once it is closed the list of received controls
  // is complete and can be counted.
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  auto enrolled = phone.all<Control::Enrolled>();
  ASSERT_EQ(enrolled.size(), 1u);
  EXPECT_EQ(enrolled[0].key.size(), 32u);
  EXPECT_EQ(host->notice(), "Device paired. Authenticate in Pavo Control to connect.");
  EXPECT_FALSE(host->invitation());
  ASSERT_EQ(host->access().devices.size(), 1u);
  EXPECT_EQ(host->access().devices[0].address, phoneAddress);
  EXPECT_EQ(host->access().devices[0].name, "Anna’s iPhone");
  ASSERT_TRUE(vault.item.has_value());
  // Compares the list decoded from the vault with the one in memory, so a device that was only
  // added in memory would fail here.
  EXPECT_EQ(decodeAccessList(*vault.item)->devices, host->access().devices);

  // The code is spent: a second phone cannot use it, the paired one connects with its key.
  auto& second = connect(tabletAddress, code);
  EXPECT_FALSE(second.ready);
  auto& again = connect(phoneAddress, enrolled[0].key);
  EXPECT_TRUE(again.ready);
}

TEST_F(HostHandshakeTest, InvitationLinksOnlyEnrol) {
  start();
  // Both messages are ones a paired device may start with, so what rules them out here is the
  // invitation key. A code is shown anew on each pass so that neither case leans on the invitation
  // of the one before.
  for (const Control& first : {Control{Control::Open{}}, Control{Control::Browse{}}}) {
    host->showCode();
    auto& phone = connect(phoneAddress, invitationKey());
    phone.send(first);
    ASSERT_TRUE(settle([&] { return phone.closed(); }));
    // The link closes without a reply: no welcome for `Open` and no directory for `Browse`.
    EXPECT_TRUE(phone.controls.empty()) << caseName(first);
    EXPECT_FALSE(host->connected());
  }
}

TEST_F(HostHandshakeTest, AnythingAfterEnrolClosesTheLink) {
  // The enrolment itself is valid but the device cannot be stored. The phone must then get no
  // `Enrolled`, which would hand it a key the host has not kept, and the device must not stay in
  // memory either. The invitation is used up all the same.
  vault.failSave = true;
  start();
  host->showCode();
  auto& phone = connect(phoneAddress, invitationKey());
  phone.send(Control{Control::Enroll{"Phone"}});
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  EXPECT_TRUE(phone.all<Control::Enrolled>().empty());
  EXPECT_EQ(host->notice(), "Couldn’t save to Keychain (-1).");
  EXPECT_TRUE(host->access().devices.empty());
  EXPECT_FALSE(host->invitation());
}

TEST_F(HostHandshakeTest, LiveInvitationTakesPrecedenceOverADeviceKey) {
  pair(phoneAddress, keyOf(1));
  start();
  host->showCode();
  // This key belongs to the phone and would be let in without an invitation. The second link, from
  // the same address with the invitation's key, shows that the address was not the reason for the
  // refusal.
  auto& withDeviceKey = connect(phoneAddress, keyOf(1));
  EXPECT_FALSE(withDeviceKey.ready);
  auto& withInvitation = connect(phoneAddress, invitationKey());
  EXPECT_TRUE(withInvitation.ready);
}

TEST_F(HostHandshakeTest, InvitationExpiringBeforeTheFirstMessageLosesTheLink) {
  start();
  host->showCode();
  auto& phone = connect(phoneAddress, invitationKey());
  ASSERT_TRUE(phone.ready);
  // The link is already admitted when the code runs out. Admission alone is not enough: the
  // `Enroll` that follows gets no answer and adds no device.
  loop.advance(Invitation::lifetime);
  EXPECT_FALSE(host->invitation());
  EXPECT_EQ(host->notice(), "Code expired. Show a new code to pair.");
  phone.send(Control{Control::Enroll{"Phone"}});
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  EXPECT_TRUE(phone.controls.empty());
  EXPECT_TRUE(host->access().devices.empty());
}

TEST_F(HostHandshakeTest, PairingCodeNeedsALiveInvitationAndAnAddress) {
  start();
  EXPECT_FALSE(host->pairingCode());
  host->showCode();
  auto code = host->pairingCode();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(code->starts_with("pavo2."));
  auto pairing = parsePairingCode(*code);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->name, "Studio");
  EXPECT_EQ(pairing->address, hostAddress);
  // Tests the limit from both sides: one second short of the lifetime the code is still there, and
  // after the last second, with exactly the lifetime gone, it is not.
  loop.advance(Invitation::lifetime - 1);
  EXPECT_TRUE(host->pairingCode());
  loop.advance(1);
  EXPECT_FALSE(host->pairingCode());
}

TEST_F(HostHandshakeTest, ShowCodeOnlyWhileIdleAndListening) {
  // Hosting is stored as off before `start()`, so there is no listener and `showCode()` makes no
  // invitation. Turning sharing on starts the listener, and the same call then works.
  ASSERT_TRUE(defaults.setHosting(false));
  start();
  host->showCode();
  EXPECT_FALSE(host->invitation());
  host->setSharing(true);
  host->showCode();
  EXPECT_TRUE(host->invitation());
}

TEST_F(HostHandshakeTest, BrowseAnswersWithTheDirectoryAndCloses) {
  pair(phoneAddress, keyOf(1));
  tailnet.peers = {{"studio-mac", "100.101.102.106", true}};
  start();
  auto& phone = connect(phoneAddress, keyOf(1));
  phone.send(Control{Control::Browse{}});
  ASSERT_TRUE(settle([&] { return phone.closed(); }));
  auto directory = phone.all<Control::Directory>();
  ASSERT_EQ(directory.size(), 1u);
  EXPECT_EQ(directory[0].peers, tailnet.peers);
  // Browsing is answered on the pending link and never becomes a session.
  EXPECT_FALSE(host->connected());
}

TEST_F(HostHandshakeTest, FirstMessagesThatCloseThePendingLink) {
  pair(phoneAddress, keyOf(1));
  start();
  // Raw packets rather than `Control` values, so that broken JSON and a packet of another kind can
  // be sent too. They go straight to the link, past the viewer's own encoding.
  std::vector<std::pair<std::string, Packet>> cases = {
      {"enroll from a device",
       Packet{Kind::control, *encodeControl(Control{Control::Enroll{"x"}})}},
      {"a control the handshake does not know",
       Packet{Kind::control, *encodeControl(Control{Control::Disconnect{}})}},
      {"undecodable JSON", Packet{Kind::control, Bytes{'{', '!'}}},
      {"a video acknowledgement instead of a control", Packet{Kind::videoAck, {}}},
  };
  for (const auto& [label, packet] : cases) {
    auto& phone = connect(phoneAddress, keyOf(1));
    phone.link->send(packet.kind, packet.data);
    EXPECT_TRUE(settle([&] { return phone.closed(); })) << label;
    EXPECT_FALSE(host->connected()) << label;
  }
}

TEST_F(HostHandshakeTest, OpenStreamsWithWelcomeFirst) {
  auto& viewer = openSession(ViewerPreferences{});
  ASSERT_TRUE(host->connected());
  // The cursor is the last of the four expected messages, so waiting for it lets the others
  // arrive. Only the first four names are compared, because more may follow.
  ASSERT_TRUE(settle([&] { return !viewer.all<Control::Cursor>().empty(); }));
  auto names = viewer.names();
  std::vector<std::string> expected = {"welcome", "negotiate", "displayOptions", "cursor"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), expected);
  auto welcome = viewer.all<Control::Welcome>().front();
  EXPECT_EQ(welcome.name, "Studio");
}

TEST_F(HostHandshakeTest, StartDesktopGetsOnlyWelcome) {
  pair(phoneAddress, keyOf(1));
  start();
  auto& viewer = connect(phoneAddress, keyOf(1));
  viewer.send(Control{Control::StartDesktop{}});
  ASSERT_TRUE(settle([&] { return !viewer.controls.empty(); }));
  // To show that nothing else comes, both kinds of time must pass: the clock step fires timers
  // that are due, and draining before and after it delivers whatever was sent.
  drain(0.1);
  loop.advance(1.2);
  drain(0.1);
  EXPECT_EQ(viewer.names(), std::vector<std::string>{"welcome"});
}

TEST_F(HostHandshakeTest, NoScreenRecordingEndsTheSessionAtOnce) {
  pair(phoneAddress, keyOf(1));
  start();
  // Switched off only after the host is up, so it is the opening of the session that meets the
  // missing permission. The viewer and the host's window get the same text.
  flags.screen = false;
  auto& viewer = connect(phoneAddress, keyOf(1));
  viewer.send(Control{Control::Open{}});
  const std::string text = "Allow Screen Recording on the Mac and reopen Pavo Host.";
  ASSERT_TRUE(settle([&] { return viewer.closed(); }));
  EXPECT_EQ(viewer.last<Control::End>().reason, text);
  EXPECT_EQ(host->notice(), text);
  EXPECT_FALSE(host->connected());
}

}  // namespace
}  // namespace pavo
