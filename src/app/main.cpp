// pavo-host: the readiness check with "--pavo-preflight" (and "--virtual"), else the host
// itself, headless (the tray comes later), with "--test-host" adding the unattended self-check.
#include <string_view>

#include "app/headless_host.h"
#include "app/preflight_run.h"

namespace {

bool hasArgument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == wanted) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (hasArgument(argc, argv, "--pavo-preflight")) {
    return pavo::runPreflight(hasArgument(argc, argv, "--virtual"));
  }
  return pavo::runHeadless(hasArgument(argc, argv, "--test-host"));
}
