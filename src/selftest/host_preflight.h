#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "settings/defaults_store.h"
#include "settings/login_item.h"

namespace pavo {

// What the readiness check looks at. The owner keeps each of them alive while the check runs.
struct PreflightServices {
  MainLoop& loop;
  // This machine's own Tailscale address; may block for a few seconds.
  std::function<std::optional<std::string>()> tailnetAddress;
  DefaultsStore& defaults;
  ScreenAccess& screen;
  // Both accessibility and event posting: the desktop takes synthesised input from us.
  AccessibilityTrust& trust;
  Devices& devices;
  RunningApplications& applications;
  LoginItem& loginItem;
  MonitorController& monitors;
  DisplayServer& displays;
  DesktopFactory makeDesktop;
  // Writes one line to standard output.
  std::function<void(const std::string& line)> print;
};

class VirtualDisplayTest;

// The command-line readiness check: one line per check, the display count, and with
// "--virtual" a capture test on a temporary virtual display.
class HostPreflight {
 public:
  struct Check {
    std::string label;
    bool passed = false;
  };

  explicit HostPreflight(PreflightServices services);
  HostPreflight(const HostPreflight&) = delete;
  HostPreflight& operator=(const HostPreflight&) = delete;

  // The ten checks, in output order.
  std::vector<Check> checks();
  // The exit status after a "CHECK" line and no "FAIL" line.
  static constexpr int notReadyStatus = 3;

  // Prints the lines; `done` gets the exit status, at once unless a virtual test runs on the
  // main loop: 1 after a "FAIL" line, else notReadyStatus after a "CHECK" line, else 0.
  void run(bool virtualDisplay, std::function<void(int status)> done);

 private:
  bool pavoDisplayEnabled();

  PreflightServices services_;
  std::shared_ptr<VirtualDisplayTest> test_;
};

}  // namespace pavo
