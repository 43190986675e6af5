#include "selftest/host_preflight.h"

#include <string_view>
#include <utility>

#include "selftest/virtual_display_test.h"

namespace pavo {
namespace {

constexpr std::string_view voiceApplications[] = {"com.openai.codex", "com.openai.sky.dive"};
const std::string pavoDisplayName = "Pavo Display";

}  // namespace

HostPreflight::HostPreflight(PreflightServices services) : services_(std::move(services)) {}

bool HostPreflight::pavoDisplayEnabled() {
  return services_.monitors.virtualAvailable() &&
         services_.defaults.boolean(DefaultsStore::allowPavoDisplayKey);
}

std::vector<HostPreflight::Check> HostPreflight::checks() {
  auto& defaults = services_.defaults;
  bool hosting = defaults.optionalBool(DefaultsStore::hostingKey).value_or(true);
  bool trusted = services_.trust.isTrusted();
  bool pavoDisplay = pavoDisplayEnabled();
  bool voiceApplication = false;
  for (auto id : voiceApplications) {
    if (services_.applications.isRunning(id)) voiceApplication = true;
  }
  return {
      {"Tailscale address on local VPN", services_.tailnetAddress().has_value()},
      {"Hosting enabled", hosting},
      {"Screen Recording", services_.screen.hasScreen()},
      {"Accessibility", trusted},
      {"Event posting", trusted},
      {"Pavo display enabled", pavoDisplay},
      {"Pavo main display enabled",
       pavoDisplay && defaults.boolean(DefaultsStore::allowPavoPrimaryKey)},
      {"Pavo Sky microphone loaded", services_.devices.hasLoopback()},
      {"Voice app running (com.openai.codex or com.openai.sky.dive)", voiceApplication},
      {"Open Pavo Host at login", services_.loginItem.enabled()},
  };
}

void HostPreflight::run(bool virtualDisplay, std::function<void(int status)> done) {
  auto& print = services_.print;
  auto results = checks();
  bool allPassed = true;
  for (const auto& check : results) {
    print((check.passed ? "PASS " : "CHECK ") + check.label);
    allPassed = allPassed && check.passed;
  }
  auto screens = services_.monitors.screens();
  print("Active displays " + std::to_string(screens.size()));
  // Scripts see a computer not ready to host by the status alone; a "FAIL" line says more.
  auto finish = [allPassed, done = std::move(done)](int status) {
    done(status == 0 && !allPassed ? notReadyStatus : status);
  };
  if (!virtualDisplay) return finish(0);
  // Checks 3 and 6: capture and the virtual display.
  if (!results[2].passed || !results[5].passed) {
    print("FAIL  Enable Pavo Display and Screen Recording first.");
    return finish(1);
  }
  for (const auto& screen : screens) {
    if (screen.name == pavoDisplayName) {
      print("FAIL  A Pavo display already exists. Leave the active session undisturbed.");
      return finish(1);
    }
  }
  test_ = std::make_shared<VirtualDisplayTest>(services_);
  test_->start(std::move(finish));
}

}  // namespace pavo
