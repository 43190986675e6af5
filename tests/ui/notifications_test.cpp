// Desktop notifications over a real bus, private to each test, against a stand-in notification
// service that records what it is asked and can press a button.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <chrono>
#include <functional>
#include <memory>

#include "support/child_process.h"
#include "ui/linux/freedesktop_notifications.h"
#include "ui/ui_fixture.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

// Names the service and also its interface, as the signal in press() shows.
const QString notificationService = "org.freedesktop.Notifications";
const QString notificationPath = "/org/freedesktop/Notifications";

// A session bus of the test's own: a dbus-daemon with the standard session configuration,
// which offers no notification service, so none answers unless the test brings one.
class PrivateBus {
 public:
  // With --nofork the daemon stays the child process held here. --print-address=1 makes it write
  // its address to standard output, where the next line waits for it.
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    // Waits for the line break, not just for some output, so a half-written address is not taken.
    // If none comes in time the address stays empty, and SetUp() reports it.
    if (daemon_.waitUntil([](const std::string& out) { return out.find('\n') != out.npos; }, 10)) {
      address_ = QString::fromStdString(daemon_.output().substr(0, daemon_.output().find('\n')));
    }
  }
  const QString& address() const { return address_; }
  // A new connection to it, under a name no other test uses.
  QDBusConnection connect(const QString& name) {
    static int made = 0;
    names_ << name + "-" + QString::number(++made);
    return QDBusConnection::connectToBus(address_, names_.back());
  }
  ~PrivateBus() {
    // Runs before the members are destroyed, so the connections are closed while the daemon still
    // exists.
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
  }

 private:
  ChildProcess daemon_;
  QString address_;
  QStringList names_;
};

// org.freedesktop.Notifications on a connection of its own, so calls cross the bus daemon.
class StandInNotifications final : public QDBusVirtualObject {
 public:
  // One Notify call as it arrived, with the id given in reply.
  struct Shown {
    uint id;
    QString summary;
    QString body;
    // Pairs in one flat list: a key, then the label shown for it.
    QStringList actions;
    QVariantMap hints;
    int timeout;
  };

  explicit StandInNotifications(PrivateBus& bus) : bus_(bus.connect("stand-in")) {
    // True only if both the name was obtained and the object registered. Tests assert registered()
    // first, since otherwise silence would prove nothing.
    registered_ = bus_.registerService(notificationService) &&
                  bus_.registerVirtualObject(notificationPath, this);
  }
  ~StandInNotifications() override {
    bus_.unregisterObject(notificationPath);
    bus_.unregisterService(notificationService);
  }

  bool registered() const { return registered_; }

  // The user presses the button of notification `id`.
  void press(uint id, const QString& key) {
    auto signal =
        QDBusMessage::createSignal(notificationPath, notificationService, "ActionInvoked");
    // The signal carries the action's key, not its label, so press() must be given the key.
    signal << id << key;
    bus_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  // Records the two calls and answers them. Returning false leaves the call unhandled, and Qt then
  // replies to the caller with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto args = message.arguments();
    if (message.member() == "Notify" && args.size() == 8) {
      // The first notification gets 41, the next 42. The app can learn the id only from the reply,
      // and closing must name the same one.
      uint id = next_++;
      // The first three arguments are not recorded. The hints arrive as a D-Bus map still to be
      // unpacked, hence the cast, while the others convert directly.
      shown.push_back({id, args[3].toString(), args[4].toString(), args[5].toStringList(),
                       qdbus_cast<QVariantMap>(args[6]), args[7].toInt()});
      // Sent as an unsigned integer, the type the protocol gives to ids; a plain int would change
      // the reply's signature.
      connection.send(message.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (message.member() == "CloseNotification" && args.size() == 1) {
      closed.push_back(args[0].toUInt());
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

  std::vector<Shown> shown;
  std::vector<uint> closed;

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  uint next_ = 41;
};

class NotificationsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    notifications = std::make_unique<ui::FreedesktopNotifications>(bus.connect("app"));
  }
  ~NotificationsTest() override {
    // The views hold a plain pointer to the notifications, so they must go first. `ui` belongs to
    // the base class and would otherwise outlive the members declared here.
    ui.reset();
    notifications.reset();
  }

  void makeNotifyingUi() {
    // Builds the UI by hand in order to pass in the notifications connected to the private bus.
    ui = std::make_unique<DesktopUi>(UiServices{.model = *host,
                                                .defaults = defaults,
                                                .loginItem = *loginItem,
                                                .virtualAvailable = false,
                                                .quit = [] {},
                                                .loop = loop,
                                                .notifications = notifications.get()});
  }

  // Runs the bus's replies and the host's loop until `done`, for at most `seconds`.
  bool pump(const std::function<bool()>& done, double seconds = 5.0) {
    // Measured in real time, because the bus daemon is a separate process that the loop's clock
    // does not govern.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one that already holds returns true without
    // waiting.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Two sources have to move together: Qt's events bring the bus traffic, and drain() runs the
      // host's loop. With only one of them a button press could arrive and its effect never
      // follow.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      drain(0.005);
    }
    return true;
  }
  // Lets calls in flight arrive, for when nothing should come.
  void pumpFor(double seconds) {
    // The condition is never met, so the full time passes; the false that results is expected and
    // ignored.
    pump([] { return false; }, seconds);
  }

  // Declared before the notifications and so destroyed after them, which keeps their connection
  // usable to the end.
  PrivateBus bus;
  std::unique_ptr<ui::FreedesktopNotifications> notifications;
};

TEST_F(NotificationsTest, ASessionIsAnnouncedAndItsDisconnectEndsIt) {
  StandInNotifications service(bus);
  ASSERT_TRUE(service.registered());
  auto& viewer = open();
  // Made after the viewer connected, so a session already under way must be announced too.
  makeNotifyingUi();
  ASSERT_TRUE(pump([&] { return service.shown.size() == 1; }));
  const auto& shown = service.shown[0];
  EXPECT_EQ(shown.summary, "Phone is viewing this screen");
  // A single button: its key and its label.
  EXPECT_EQ(shown.actions.size(), 2);
  EXPECT_EQ(shown.actions.value(1), "Disconnect");
  EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "pavo-host");
  EXPECT_EQ(shown.timeout, 0) << "it stays while the session lasts";

  // Passes back the key the app itself sent, as a real service would.
  service.press(shown.id, shown.actions.value(0));
  ASSERT_TRUE(pump([&] { return !host->connected(); })) << "Disconnect ends the session";
  ASSERT_TRUE(settle([&] { return !viewer.all<Control::End>().empty(); }));
  EXPECT_EQ(viewer.last<Control::End>().reason, HostModel::endedByHost);
  ASSERT_TRUE(pump([&] { return service.closed.size() == 1; }));
  EXPECT_EQ(service.closed[0], shown.id) << "and the notification is withdrawn";
  // Ending the session must not bring up a further notification.
  EXPECT_EQ(service.shown.size(), 1u);
}

TEST_F(NotificationsTest, ASessionTheViewerEndsIsWithdrawnToo) {
  StandInNotifications service(bus);
  ASSERT_TRUE(service.registered());
  auto& viewer = open();
  makeNotifyingUi();
  ASSERT_TRUE(pump([&] { return service.shown.size() == 1; }));
  viewer.send(Control{Control::Disconnect{}});
  ASSERT_TRUE(pump([&] { return service.closed.size() == 1; }));
  EXPECT_EQ(service.closed[0], service.shown[0].id);
  // A button pressed late, on a notification already gone, does nothing.
  service.press(service.shown[0].id, "pavo-action");
  // Nothing is expected to happen, so there is no condition to wait for; the signal just gets time
  // to arrive.
  pumpFor(0.2);
  EXPECT_FALSE(host->connected());
}

TEST_F(NotificationsTest, APairingIsAnnouncedButTheDevicesReadAtStartAreNot) {
  StandInNotifications service(bus);
  ASSERT_TRUE(service.registered());
  // Paired before start(), so this device is already in the list when the controller reads it.
  pair(phoneAddress, keyOf(1), "Old Phone");
  start();
  makeNotifyingUi();
  host->showCode();
  auto code = parsePairingCode(*host->pairingCode());
  ASSERT_TRUE(code.has_value());
  // The tablet connects with the key taken from the code and then enrols under its name, which is
  // what must appear in the notification.
  auto& tablet = connect(tabletAddress, code->key);
  tablet.send(Control{Control::Enroll{"Ada’s iPad"}});
  ASSERT_TRUE(settle([&] { return tablet.closed(); }));
  ASSERT_TRUE(pump([&] { return service.shown.size() == 1; }));
  EXPECT_EQ(service.shown[0].summary, "Ada’s iPad paired with this computer");
  EXPECT_TRUE(service.shown[0].actions.isEmpty());
  // Gives a late announcement of "Old Phone" time to show up before the count is checked again.
  pumpFor(0.2);
  EXPECT_EQ(service.shown.size(), 1u);
}

TEST_F(NotificationsTest, WithoutANotificationServiceNothingShowsAndHostingGoesOn) {
  auto& viewer = open();
  makeNotifyingUi();
  // Leaves time for the unanswered call to fail, so the next check shows that hosting survived it.
  pumpFor(0.3);
  EXPECT_TRUE(host->connected());
  viewer.send(Control{Control::Disconnect{}});
  ASSERT_TRUE(pump([&] { return !host->connected(); }));
  // A service that comes up later sees nothing of what went before.
  StandInNotifications service(bus);
  ASSERT_TRUE(service.registered());
  // Long enough for a delayed or repeated call to reach the new service, which must have recorded
  // neither a notification nor a withdrawal.
  pumpFor(0.2);
  EXPECT_TRUE(service.shown.empty());
  EXPECT_TRUE(service.closed.empty());
}

}  // namespace
}  // namespace pavo::testing
