// pavo-host: the readiness check with "--pavo-preflight" (and "--virtual"); else the desktop
// app when a desktop session answers, or the host without windows with "--headless" or
// without a desktop. "--test-host" adds the unattended self-check in either mode. A first
// word such as "pair" or "status" asks the running host over its control socket.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/control_client.h"
#include "app/host_instance.h"
#include "app/preflight_run.h"
#include "app/voice_device_setup.h"

int main(int argc, char** argv) {
  // A peer or X server that goes away mid-write must fail that write, not end the host; the
  // children we start get the default handling back.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const pavo::CommandLine line = pavo::parseCommandLine(arguments);
  using Mode = pavo::CommandLine::Mode;
  switch (line.mode) {
    case Mode::preflight:
      return pavo::runPreflight(line.virtualDisplay);
    case Mode::addVoiceDevice:
      return pavo::runVoiceDeviceSetup(true);
    case Mode::removeVoiceDevice:
      return pavo::runVoiceDeviceSetup(false);
    case Mode::control:
      return pavo::runControlCommand(line);
    case Mode::help:
      std::fputs(line.topic.empty() ? pavo::usage().c_str()
                                    : pavo::subcommandHelp(line.topic).value_or("").c_str(),
                 stdout);
      return pavo::exitStatus::done;
    case Mode::version:
      std::puts("pavo-host " PAVO_VERSION);
      return pavo::exitStatus::done;
    case Mode::refused:
      std::fputs(pavo::refusal(line).c_str(), stderr);
      return pavo::exitStatus::usage;
    case Mode::host:
      break;
  }
  return pavo::runHost(line.headless, line.testHost);
}
