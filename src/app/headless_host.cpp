#include "app/headless_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "access/linux/secret_service_vault.h"
#include "app/host_name.h"
#include "app/linux/logind_sleep_watch.h"
#include "displays/existing_screens.h"
#include "displays/fixed_display_modes.h"
#include "displays/x11/randr_displays.h"
#include "host/host_model.h"
#include "input/linux/atspi_secure_field.h"
#include "input/linux/cgroup_running_applications.h"
#include "input/x11/x11_clipboard.h"
#include "input/x11/xtest_events.h"
#include "input/x11/xtest_trust.h"
#include "runtime/asio_main_loop.h"
#include "runtime/standard_output.h"
#include "selftest/linux/test_decoders.h"
#include "video/x11/x11_screen_access.h"
#include "voice/no_loopback_voice.h"

namespace pavo {
namespace {

// SIGINT and SIGTERM arrive as a readable descriptor on the main loop.
int quitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int runHeadless(bool testHost) {
  int quit = quitSignals();
  auto displays = RandrDisplayServer::open();
  auto events =
      displays ? XTestEvents::open() : Result<std::unique_ptr<XTestEvents>>(displays.error());
  auto clipboard =
      displays ? X11Clipboard::open() : Result<std::unique_ptr<X11Clipboard>>(displays.error());
  if (!displays || !events || !clipboard) {
    const auto& problem = !displays ? displays.error()
                          : !events ? events.error()
                                    : clipboard.error();
    std::fprintf(stderr, "pavo-host: no usable X display (%s)\n", problem.message.c_str());
    return 1;
  }
  AsioMainLoop loop;
  TransportContext transport;
  SecretServiceVault vault;
  DefaultsStore defaults = DefaultsStore::standard();
  TailscaleLookup tailnet(loop);
  X11ScreenAccess screen;
  XTestTrust trust;
  AtspiSecureField secureField;
  CgroupRunningApplications applications;
  NoLoopbackVoice voice;
  FixedDisplayModes sizing;
  ExistingScreens monitors(loop, **displays);
  DesktopFactory makeDesktopFor = [&loop, &displays](const DesktopSettings& settings,
                                                     PacketOutput output, FailureCallback failure) {
    return makeDesktop(loop, **displays, settings, std::move(output), std::move(failure));
  };
  HostServices services{loop,        transport,       vault,
                        defaults,    tailnet,         **displays,
                        screen,      trust,           **events,
                        secureField, **clipboard,     applications,
                        voice,       voice,           sizing,
                        monitors,    makeDesktopFor,  makeHostCheckFactory(loop, transport),
                        servicePort, localHostName(), writeStandardOutputLine};
  auto host = HostModel::create(std::move(services), testHost);
  // Going to sleep ends the session; without a system bus (containers) there is no such signal.
  auto sleepWatch =
      LogindSleepWatch::open(loop, [&host] { host->endSession(HostModel::endedByHost); });
  Timer signals = loop.watchReadable(quit, [&] {
    signalfd_siginfo info;
    while (read(quit, &info, sizeof info) == sizeof info) {
    }
    host->stopListening();
    loop.stop();
  });
  loop.run();
  sleepWatch.reset();
  host.reset();
  close(quit);
  return 0;
}

}  // namespace pavo
