/*
 * Checks that the main window and the tray menu show the host model's state, and that their
 * controls act on that model. A table pairs ways of bringing the controller into a state with the
 * menu, status line, glyph, buttons and footer expected for it. The remaining tests each follow
 * one path, such as the pairing code, the self-test, the icon theme or the shortcut picker. Fakes
 * are set before start(), the views are made after it, and messages to a viewer or timed refreshes
 * need the loop to run before they can be checked.
 */
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/host_status_text.h"
#include "ui/icons.h"
#include "ui/ui_fixture.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

// Declared ahead because the struct below stores pointers to its methods, while the class in turn
// needs the complete struct as its parameter.
class HostViewStates;
using Step = void (HostViewStates::*)();

// How to reach a state and all that the views must show in it. A button text listed under disabled
// must exist, whereas one under absent must not be visible at all.
struct StateCase {
  const char* name;
  Step arrange;  // leaves a running controller
  Step change;   // after the views exist, so they follow onChange; may be none
  std::vector<std::string> menuItems;
  std::string windowStatus;
  const char* trayGlyph;
  std::vector<std::string> enabled;   // visible and enabled buttons
  std::vector<std::string> disabled;  // visible but disabled
  std::vector<std::string> absent;
  std::string footer;
  // Last and with a default, so only the forwarding row has to spell it out.
  bool pickerEnabled = true;
};
void PrintTo(const StateCase& c, std::ostream* out) {
  *out << c.name;
}

// The steps are public because the table takes their addresses outside the class.
class HostViewStates : public UiTest, public ::testing::WithParamInterface<StateCase> {
 public:
  void listen() { start(); }
  void stopHosting() { host->setSharing(false); }
  // The address is cleared before start(), so the controller begins without one rather than losing
  // it later.
  void withoutTailscale() {
    tailnet.address.reset();
    start();
  }
  void connect() { open(); }
  // Gives the fake voice its numbers before forwarding begins. They return in the footer of the
  // "forwarding" row: 120 ms buffered, 2 gaps, and 960 shown as 10 ms discarded.
  void forwardVoice() {
    voice.buffer = VoiceStatus{120, 2, 960};
    forward(open());
    // Moves the clock on by one interval, so the periodic update can carry the numbers into the
    // views.
    loop.advance(HostModel::clockInterval);
  }
  void showCode() { host->showCode(); }
  // Hides the code through the window's own button, so it needs the views and can only serve as a
  // change step. Without that button the code stays live and the footer expectation fails.
  void showThenHideCode() {
    host->showCode();
    if (auto* hide = button(window(), "Hide code")) hide->click();
  }
  void withoutScreen() {
    flags.screen = false;
    start();
  }
  // Takes away two things at once, since their buttons are separate: "Allow" answers the first and
  // "Get driver" the second.
  void withoutControlOrLoopback() {
    flags.trusted = false;
    voice.loopbackInstalled = false;
    start();
  }
};

// Shared by the rows that differ only inside the window: a live code or a missing permission
// leaves the menu as it is.
const std::vector<std::string> listeningMenu = {"Listening on Tailscale", "Show Pavo Host",
                                                "Show pairing code…",     "Devices & Settings…",
                                                "Stop hosting",           "—",
                                                "Quit Pavo Host"};
// The footer when nothing more pressing is to be said. A missing address, the voice buffer and a
// live code replace it.
const std::string keepOpen = "Keep Pavo Host open while connecting.";
using S = HostViewStates;

// Rows with a change step test that existing views follow the model; the others test what freshly
// made views show. "connected" and "forwarding" differ in the first menu line, the glyph, the
// footer and the picker, which is locked only while the microphone is forwarded.
const StateCase stateCases[] = {
    {"hosting off",
     &S::listen,
     &S::stopHosting,
     {"Offline", "Show Pavo Host", "Show pairing code…", "Devices & Settings…", "Start hosting",
      "—", "Quit Pavo Host"},
     "Hosting paused",
     "waveform",
     {"Devices & Settings…"},
     {"Show pairing code", "Test Host"},
     {"Disconnect", "Hide code"},
     keepOpen},
    {"listening",
     &S::listen,
     nullptr,
     listeningMenu,
     "Listening on Tailscale",
     "waveform",
     {"Show pairing code", "Test Host", "Devices & Settings…"},
     {},
     {"Disconnect", "Hide code", "Open Tailscale", "Allow", "Get driver"},
     keepOpen},
    {"waiting for Tailscale",
     &S::withoutTailscale,
     nullptr,
     {"Offline", "Show Pavo Host", "Show pairing code…", "Devices & Settings…", "Stop hosting", "—",
      "Quit Pavo Host"},
     "Waiting for Tailscale",
     "waveform",
     {"Open Tailscale"},
     {"Show pairing code", "Test Host"},
     {"Allow"},
     // The footer's notice says why there is no address and what to do.
     tailnetProblemText(TailnetProblem::noAddress)},
    {"connected",
     &S::connect,
     nullptr,
     {"Sharing this computer", "Disconnect device", "Show Pavo Host", "Show pairing code…",
      "Devices & Settings…", "Stop hosting", "—", "Quit Pavo Host"},
     "Sharing display",
     "display.2",
     {"Disconnect", "Devices & Settings…"},
     {"Test Host"},
     {"Show pairing code", "Hide code"},
     keepOpen},
    {"forwarding",
     &S::forwardVoice,
     nullptr,
     {"Microphone active", "Disconnect device", "Show Pavo Host", "Show pairing code…",
      "Devices & Settings…", "Stop hosting", "—", "Quit Pavo Host"},
     "Microphone active",
     "mic.fill",
     {"Disconnect"},
     {"Test Host"},
     {"Show pairing code"},
     "120 ms buffered · 2 gaps · 10 ms discarded",
     false},
    {"code live",
     &S::listen,
     &S::showCode,
     listeningMenu,
     "Listening on Tailscale",
     "waveform",
     {"Hide code", "Devices & Settings…"},
     {},
     {"Test Host", "Show pairing code", "Disconnect"},
     "Single use. Scan only on your own device."},
    {"code hidden again",
     &S::listen,
     &S::showThenHideCode,
     listeningMenu,
     "Listening on Tailscale",
     "waveform",
     {"Show pairing code", "Test Host"},
     {},
     {"Hide code"},
     keepOpen},
    {"no screen access",
     &S::withoutScreen,
     nullptr,
     listeningMenu,
     "Listening on Tailscale",
     "waveform",
     {"Show pairing code", "Allow"},
     {"Test Host"},
     {"Get driver"},
     keepOpen},
    {"no accessibility and no loopback",
     &S::withoutControlOrLoopback,
     nullptr,
     listeningMenu,
     "Listening on Tailscale",
     "waveform",
     {"Allow", "Get driver", "Test Host"},
     {},
     {"Open Tailscale"},
     keepOpen},
};

TEST_P(HostViewStates, ShowTheModelsState) {
  const StateCase& c = GetParam();
  (this->*c.arrange)();
  // makeUi() builds on the host, so a failed arrangement has to end the test here.
  ASSERT_TRUE(host);
  makeUi();
  if (c.change) (this->*c.change)();
  QWidget& root = window();
  EXPECT_EQ(menuItems(), c.menuItems);
  EXPECT_EQ(label(root, "hostStatus").toStdString(), c.windowStatus);
  // The expected glyph is drawn in the palette's text colour and at the same 22 pixels as the
  // tray's pixmap, since the two images must match pixel for pixel.
  QColor glyph = QGuiApplication::palette().color(QPalette::WindowText);
  EXPECT_EQ(tray().icon().pixmap(22).toImage(),
            ui::icons::symbol(c.trayGlyph, glyph, 22).toImage());
  for (const auto& text : c.enabled) {
    // Several buttons may share a text. One is enough, and the first is the one tested.
    auto found = buttons(root, QString::fromStdString(text));
    ASSERT_FALSE(found.empty()) << text;
    EXPECT_TRUE(found.front()->isEnabled()) << text;
  }
  for (const auto& text : c.disabled) {
    auto* found = button(root, QString::fromStdString(text));
    ASSERT_NE(found, nullptr) << text;
    EXPECT_FALSE(found->isEnabled()) << text;
  }
  for (const auto& text : c.absent) {
    EXPECT_TRUE(buttons(root, QString::fromStdString(text)).empty()) << text;
  }
  EXPECT_EQ(label(root, "footer").toStdString(), c.footer);
  EXPECT_EQ(root.findChild<QComboBox*>("skyShortcut")->isEnabled(), c.pickerEnabled);
  // Compared with the model instead of a column in the table: off for "hosting off", on in the
  // other rows.
  EXPECT_EQ(root.findChild<QAbstractButton*>("hostSwitch")->isChecked(), host->sharing());
}

INSTANTIATE_TEST_SUITE_P(UiStates, HostViewStates, ::testing::ValuesIn(stateCases),
                         ParameterName{});

// The Tailscale row says which case it is beside "Open Tailscale", and what to do on hover.
TEST_F(UiTest, TheTailscaleRowSaysWhyThereIsNoAddress) {
  tailnet.address.reset();
  tailnet.problem = TailnetProblem::needsLogin;
  start();
  makeUi();
  QWidget& root = window();
  auto* detail = root.findChild<QLabel*>("address");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->text().toStdString(), "logged out");
  EXPECT_EQ(detail->toolTip().toStdString(), tailnetProblemText(TailnetProblem::needsLogin));
  // Changing the fake alone does not reach the views. The clock goes just past the refresh
  // interval so that the model asks again, and then the pending work runs.
  tailnet.address = hostAddress;
  loop.advance(HostModel::refreshInterval + 0.1);
  loop.runPending();
  EXPECT_EQ(detail->text().toStdString(), hostAddress);
  // The advice must go along with the problem, or the hover text would contradict the address.
  EXPECT_EQ(detail->toolTip().toStdString(), "");
}

TEST_F(UiTest, TheWindowIsTheHostWindowAndShowsWithoutATray) {
  start();
  makeUi();
  QWidget& root = window();
  EXPECT_EQ(root.windowTitle(), "Pavo Host");
  EXPECT_EQ(root.width(), 570);
  EXPECT_EQ(tray().toolTip(), "Pavo Host");
  // The offscreen platform has no tray, so the window is there from the start and a close
  // only minimises it.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(root.isVisible());
  root.close();
  // Qt counts a minimised window as visible, so this and the next check hold together.
  EXPECT_TRUE(root.isVisible());
  EXPECT_TRUE(root.isMinimized());
  ui->showWindow();
  EXPECT_FALSE(root.isMinimized());
  EXPECT_TRUE(shows(root, "Pavo Host"));
  EXPECT_TRUE(shows(root, "Studio"));  // the host's name heads the readiness panel
  EXPECT_TRUE(shows(root, "100.101.102.103"));
}

// Locally an unnamed machine is "This computer"; viewers keep the name they know it by.
TEST_F(UiTest, AnUnnamedHostIsThisComputerHereAndMyMacToViewers) {
  hostName = "";
  start();
  makeUi();
  EXPECT_EQ(label(window(), "hostName"), "This computer");
  host->showCode();
  auto code = host->pairingCode();
  ASSERT_TRUE(code.has_value());
  // Read back from the code as a viewer would do it, so the name checked is the one that travels.
  auto pairing = parsePairingCode(*code);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->name, "My Mac");
}

TEST_F(UiTest, TheMenuItemsCallTheController) {
  auto& viewer = open();
  makeUi();
  // Without a tray the window is already open, so it is hidden first to give the menu item
  // something to do.
  window().hide();
  menuItem("Show Pavo Host")->trigger();
  EXPECT_TRUE(window().isVisible());
  menuItem("Disconnect device")->trigger();
  EXPECT_FALSE(host->connected());
  // The session ends at once on the host, but the End message reaches the viewer through the loop.
  ASSERT_TRUE(settle([&] { return !viewer.all<Control::End>().empty(); }));
  EXPECT_EQ(viewer.last<Control::End>().reason, HostModel::endedByHost);
  // The item changes its text with the state, so each one is looked up again by the text it should
  // have now.
  menuItem("Stop hosting")->trigger();
  EXPECT_FALSE(host->sharing());
  EXPECT_EQ(menuItems().front(), "Offline");
  menuItem("Start hosting")->trigger();
  EXPECT_TRUE(host->sharing());
  EXPECT_EQ(menuItems().front(), "Listening on Tailscale");
  // The fixture counts the request, so the test process keeps running.
  menuItem("Quit Pavo Host")->trigger();
  EXPECT_EQ(quits, 1);
}

TEST_F(UiTest, TheHostSwitchSetsHosting) {
  start();
  makeUi();
  auto* toggle = window().findChild<QAbstractButton*>("hostSwitch");
  ASSERT_TRUE(toggle->isChecked());
  toggle->click();
  EXPECT_FALSE(host->sharing());
  // The choice is stored as well as applied.
  EXPECT_FALSE(defaults.settings().hosting);
  EXPECT_EQ(label(window(), "hostStatus"), "Hosting paused");
  toggle->click();
  EXPECT_TRUE(host->listening());
}

TEST_F(UiTest, TheMenuShowsAPairingCodeAndDevicesAndSettings) {
  start();
  makeUi();
  window().hide();
  QAction* showCode = menuItem("Show pairing code…");
  ASSERT_NE(showCode, nullptr);
  EXPECT_TRUE(showCode->isEnabled());
  showCode->trigger();
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(host->invitation().has_value());
  auto code = host->pairingCode();
  // The keyboard focus lands on the button that hides the code.
  EXPECT_EQ(window().focusWidget(), button(window(), "Hide code"));
  // Again while it is live: the same code, not a new one.
  showCode->trigger();
  EXPECT_EQ(host->pairingCode(), code);

  // Hidden again, to show that this menu item opens the window by itself and not only the dialog.
  window().hide();
  menuItem("Devices & Settings…")->trigger();
  EXPECT_TRUE(window().isVisible());
  ASSERT_NE(settings(), nullptr);
  EXPECT_TRUE(settings()->isVisible());
  // A second time raises the same dialog.
  QDialog* first = settings();
  menuItem("Devices & Settings…")->trigger();
  EXPECT_EQ(settings(), first);
}

TEST_F(UiTest, NoPairingCodeFromTheMenuWhileAViewerIsConnectedOrOffline) {
  open();
  makeUi();
  EXPECT_FALSE(menuItem("Show pairing code…")->isEnabled());
  // The item comes back as soon as the session ends, which shows that the viewer was what blocked
  // it. Switching hosting off then blocks it for the other reason.
  host->endSession(HostModel::endedByHost);
  EXPECT_TRUE(menuItem("Show pairing code…")->isEnabled());
  host->setSharing(false);
  EXPECT_FALSE(menuItem("Show pairing code…")->isEnabled());
}

// Installed, the tray's icons come from the icon theme by name, so the panel can colour them.
TEST_F(UiTest, TheTrayAsksTheIconThemeForItsSymbolicIcons) {
  auto themes = defaultsDirectory_ / "icons";
  auto folder = themes / "hicolor" / "symbolic" / "apps";
  std::filesystem::create_directories(folder);
  // Qt needs this index to recognise the folder as a theme. The size range of 8 to 512 covers the
  // 22 pixels requested below.
  std::ofstream(themes / "hicolor" / "index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
         "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n";
  const char* source = std::getenv("PAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest, which names the source folder";
  auto packaging = std::filesystem::path(source) / "packaging" / "icons";
  // Copies the packaged icons themselves, so a renamed or missing one makes the checks below fail.
  for (const auto& icon : std::filesystem::directory_iterator(packaging)) {
    std::filesystem::copy_file(icon.path(), folder / icon.path().filename());
  }
  // The search path applies to the whole process, so it is kept here and put back at the end for
  // later tests.
  QStringList searched = QIcon::themeSearchPaths();
  QIcon::setThemeSearchPaths({QString::fromStdString(themes.string())});
  QIcon::setThemeName("hicolor");

  auto& viewer = open();
  makeUi();
  EXPECT_EQ(tray().icon().name(), "pavo-host-connected-symbolic");
  // The name only tells what was asked for; a pixmap that is not null shows that the theme really
  // supplied an image.
  EXPECT_FALSE(tray().icon().pixmap(22).isNull());
  forward(viewer);
  EXPECT_EQ(tray().icon().name(), "pavo-host-microphone-symbolic");
  host->endSession(HostModel::endedByHost);
  EXPECT_EQ(tray().icon().name(), "pavo-host-idle-symbolic");
  // The views go before the search path changes back, so none of them is left to look up an icon
  // in between.
  ui.reset();
  QIcon::setThemeSearchPaths(searched);
}

TEST_F(UiTest, TestHostStartsTheSelfTest) {
  start();
  makeUi();
  button(window(), "Test Host")->click();
  ASSERT_EQ(selfTests.made.size(), 1u);
  EXPECT_TRUE(host->testing());
  // While the test runs, neither a second one nor a pairing code can be started from the window.
  EXPECT_FALSE(button(window(), "Test Host")->isEnabled());
  EXPECT_FALSE(button(window(), "Show pairing code")->isEnabled());
  EXPECT_EQ(label(window(), "footer"), "Testing this computer…");
}

TEST_F(UiTest, TheShortcutPickerShowsAndStoresSkyMods) {
  // Stored before start(), so the picker has to open on the saved value: 10 must appear as
  // Ctrl+Shift+Space.
  ASSERT_TRUE(defaults.set(DefaultsStore::skyModsKey, 10).has_value());
  start();
  makeUi();
  auto* picker = window().findChild<QComboBox*>("skyShortcut");
  EXPECT_EQ(picker->currentText(), "Ctrl+Shift+Space");
  QStringList choices;
  for (int i = 0; i < picker->count(); ++i) choices << picker->itemText(i);
  EXPECT_EQ(choices,
            QStringList({"Ctrl+Space", "Alt+Space", "Ctrl+Shift+Space", "Super+Shift+Space"}));
  int chosen = picker->findText("Super+Shift+Space");
  picker->setCurrentIndex(chosen);
  // Qt sends activated() only for a user's choice, not for setCurrentIndex(), so the test emits
  // it. Super+Shift+Space is then stored as 3.
  emit picker->activated(chosen);  // as a user's choice in the popup
  EXPECT_EQ(defaults.optionalInteger(DefaultsStore::skyModsKey), 3);
  EXPECT_EQ(defaults.skyMods(), 3);
}

// The glyphs come with the program, so they show without an icon theme.
TEST(UiIcons, EveryGlyphIsShippedAndDistinct) {
  std::vector<QImage> seen;
  for (const char* name : {"mic.fill", "display.2", "waveform", "checkmark.circle.fill",
                           "circle.dotted", "qrcode.viewfinder", "iphone.and.ipad", "key"}) {
    QImage image = ui::icons::symbol(name, Qt::black, 24).toImage();
    bool drawn = false;
    // One pixel that is not fully transparent counts as drawn, and both loops stop there.
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(drawn) << name;
    // Compared with each earlier glyph, 28 pairs for the 8 names, so two names that yield the same
    // picture are noticed.
    for (const auto& other : seen) EXPECT_NE(image, other) << name;
    seen.push_back(image);
  }
  EXPECT_FALSE(ui::icons::appIcon(58).toImage().isNull());
}

}  // namespace
}  // namespace pavo::testing
