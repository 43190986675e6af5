#include "app/headless_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/desktop_selector.h"
#include "app/linux/logind_sleep_watch.h"
#include "control/host_journal.h"
#include "control/linux/control_socket_service.h"
#include "control/linux/journal_stream.h"
#include "host/host_model.h"
#include "runtime/asio_main_loop.h"

namespace pavo {

UniqueFd quitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return UniqueFd();
  return UniqueFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
}

void drainSignals(int fd) {
  signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == sizeof info) {
  }
}

int runHeadless(bool testHost, std::unique_ptr<ControlSocket> socket) {
  UniqueFd quit = quitSignals();
  if (!quit) {
    std::fprintf(stderr, "pavo-host: can’t watch for quit signals (%s)\n", std::strerror(errno));
    return 1;
  }
  AsioMainLoop loop;
  // First, so that a quit signal is heard whatever the start-up below waits on.
  std::shared_ptr<HostModel> host;
  Timer signals = loop.watchReadable(quit.get(), [&] {
    drainSignals(quit.get());
    if (!host) return loop.stop();
    host->stopListening([&loop] { loop.stop(); });
  });
  TransportContext transport;
  auto platform = openDesktopPlatform(loop, transport);
  if (!platform) {
    std::fprintf(stderr, "pavo-host: can’t reach the desktop (%s)\n",
                 platform.error().message.c_str());
    signals.invalidate();
    return 1;
  }
  host = HostModel::create((*platform)->services(), testHost);
  // What the window would show goes to standard error, which is the user's journal.
  JournalStream stream;
  auto journal = std::make_unique<HostJournal>(loop, *host, stream.sink());
  auto control = serveControl(loop, *host, std::move(socket));
  // Going to sleep ends the session; without a system bus (containers) there is no such signal.
  auto sleepWatch =
      LogindSleepWatch::open(loop, [&host] { host->endSession(HostModel::endedByHost); });
  loop.run();
  signals.invalidate();
  sleepWatch.reset();
  control.reset();
  journal.reset();
  host.reset();
  return 0;
}

}  // namespace pavo
