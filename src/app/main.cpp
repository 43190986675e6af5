// pavo-host: the readiness check with "--pavo-preflight" (and "--virtual"); else the desktop
// app when a desktop session answers, or the host without windows with "--headless" or
// without a desktop. "--test-host" adds the unattended self-check in either mode.
#include <cstdlib>
#include <string_view>

#include "app/desktop_app.h"
#include "app/headless_host.h"
#include "app/preflight_run.h"
#include "app/voice_device_setup.h"

namespace {

bool hasArgument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == wanted) return true;
  }
  return false;
}

bool inDesktopSession() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (hasArgument(argc, argv, "--pavo-preflight")) {
    return pavo::runPreflight(hasArgument(argc, argv, "--virtual"));
  }
  if (hasArgument(argc, argv, "--add-voice-device")) return pavo::runVoiceDeviceSetup(true);
  if (hasArgument(argc, argv, "--remove-voice-device")) return pavo::runVoiceDeviceSetup(false);
  bool testHost = hasArgument(argc, argv, "--test-host");
  if (!hasArgument(argc, argv, "--headless") && inDesktopSession()) {
    if (auto status = pavo::runDesktopApp(testHost)) return *status;
  }
  return pavo::runHeadless(testHost);
}
