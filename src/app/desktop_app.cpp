#include "app/desktop_app.h"

#include <QApplication>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/desktop_selector.h"
#include "app/headless_host.h"
#include "app/linux/logind_sleep_watch.h"
#include "control/host_journal.h"
#include "control/linux/control_socket_service.h"
#include "control/linux/journal_stream.h"
#include "host/host_model.h"
#include "runtime/qt/qt_main_loop.h"
#include "transport/transport_context.h"
#include "ui/desktop_ui.h"
#include "ui/linux/freedesktop_notifications.h"
#include "ui/linux/tailscale_app.h"
#include "x11/x_connection.h"

namespace pavo {
namespace {

// The capture and input backends work on an X display, so the windows go there too: under
// Wayland that is XWayland. Probing first matters, since Qt aborts when it cannot connect.
bool desktopAnswers() {
  return openXDisplay().has_value();
}

const char* sessionName() {
  if (const char* x = std::getenv("DISPLAY")) return x;
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY")) return wayland;
  return "none";
}

// "Get driver": this program's own device set-up, as its own process so a slow sound server
// never holds the window; the controller sees the device at its next refresh.
void addVoiceDevice() {
  QProcess::startDetached(QCoreApplication::applicationFilePath(), {"--add-voice-device"});
}

// The running app, from the platform up to the views; torn down in reverse.
struct App {
  App(QtMainLoop& loop, LinuxPlatform& platform, bool testHost,
      std::unique_ptr<ControlSocket> socket)
      : host(HostModel::create(platform.services(), testHost)),
        sleepWatch(
            LogindSleepWatch::open(loop, [this] { host->endSession(HostModel::endedByHost); })),
        ui(UiServices{.model = *host,
                      .defaults = platform.defaults(),
                      .loginItem = platform.loginItem(),
                      .virtualAvailable = platform.monitors().virtualAvailable(),
                      .quit = [this] { quit(); },
                      .loop = loop,
                      .openTailscale = ui::openTailscale,
                      .addVoiceDevice = addVoiceDevice,
                      .notifications = &notifications}),
        // Beside the window, the same story as the host without windows tells.
        journal(loop, *host, stream.sink()),
        // A later launch's "show" brings the window back.
        control(serveControl(loop, *host, std::move(socket), [this] { ui.showWindow(); })) {}

  void quit() {
    // Not quit(): that asks the windows to close first, and the host window declines.
    host->stopListening([] { QCoreApplication::exit(0); });
  }

  std::shared_ptr<HostModel> host;
  std::unique_ptr<LogindSleepWatch> sleepWatch;
  ui::FreedesktopNotifications notifications;  // before the views, which announce through it
  DesktopUi ui;
  JournalStream stream;
  HostJournal journal;
  std::unique_ptr<ControlService> control;
};

int runApp(int quit, bool testHost, std::unique_ptr<ControlSocket> socket) {
  int argc = 3;
  char name[] = "pavo-host";
  char option[] = "-platform";
  char platformName[] = "xcb";
  char* argv[] = {name, option, platformName, nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName("Pavo Host");
  // Docks and task switchers match the window to the installed entry, its name and its icon.
  QGuiApplication::setDesktopFileName("pavo-host");
  // The tray keeps the app alive with its window closed.
  QApplication::setQuitOnLastWindowClosed(false);

  App* running = nullptr;
  QtMainLoop loop;
  // First, so that a quit signal is heard whatever the start-up below waits on.
  Timer quitWatch = loop.watchReadable(quit, [quit, &running] {
    drainSignals(quit);
    if (running) running->quit();
  });
  TransportContext transport;
  auto platform = openDesktopPlatform(loop, transport);
  if (!platform) {
    std::fprintf(stderr, "pavo-host: no usable X display (%s)\n", platform.error().message.c_str());
    return 1;
  }
  auto app = std::make_unique<App>(loop, **platform, testHost, std::move(socket));
  running = app.get();
  app->ui.showWindow();
  QApplication::exec();
  quitWatch.invalidate();
  running = nullptr;
  app.reset();
  return 0;
}

}  // namespace

std::optional<int> runDesktopApp(bool testHost, std::unique_ptr<ControlSocket>& socket) {
  // Before QApplication, whose threads must inherit the blocked signals.
  UniqueFd quit = quitSignals();
  if (!quit) {
    std::fprintf(stderr, "pavo-host: can’t watch for quit signals (%s)\n", std::strerror(errno));
    return 1;
  }
  if (!desktopAnswers()) {
    std::fprintf(stderr, "pavo-host: no X display answers at %s; running without windows\n",
                 sessionName());
    return std::nullopt;
  }
  return runApp(quit.get(), testHost, std::move(socket));
}

}  // namespace pavo
