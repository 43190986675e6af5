#include "displays/x11/randr_pavo_monitors.h"

#include <random>

#include "displays/edid.h"
#include "displays/x11/randr_pavo_monitor.h"
#include "displays/x11/randr_screen.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

// An output that is free to become a Pavo display, and the CRTC that would drive it.
struct Candidate {
  RROutput output = 0;
  RRCrtc crtc = 0;
};

std::optional<Candidate> findCandidate(Display* display, const randr::Resources& resources) {
  for (const auto& output : randr::outputs(display, resources)) {
    if (!randr::isVirtualOutput(output.name) || output.crtc != None) continue;
    if (auto crtc = randr::freeCrtc(display, resources, output)) {
      return Candidate{output.id, *crtc};
    }
  }
  return std::nullopt;
}

// Each display gets a serial of its own within the identity's range.
std::uint32_t newSerial() {
  std::random_device random;
  return pavoSerialBase | (random() & 0xffffu);
}

}  // namespace

// Where the only spare output already carries a Pavo display, that one can still be resized.
bool RandrPavoMonitors::available() {
  Display* display = connection_.live();
  if (display == nullptr) return false;
  XErrorTrap trap(display);
  randr::Resources resources(display);
  if (!resources) return false;
  if (findCandidate(display, resources)) return true;
  for (const auto& output : randr::outputs(display, resources)) {
    if (!randr::isVirtualOutput(output.name) || output.crtc == None) continue;
    auto identity = edidIdentity(randr::readEdid(display, output.id));
    if (identity && isPavoIdentity(*identity)) return true;
  }
  return false;
}

std::unique_ptr<PavoMonitor> RandrPavoMonitors::create(int width, int height) {
  Display* display = connection_.live();
  if (display == nullptr) return nullptr;
  XErrorTrap trap(display);
  RRMode mode = None;
  RROutput output = None;
  Status placed = RRSetConfigFailed;
  {
    // No other client may take the output or the CRTC between the look and the change.
    randr::ServerGrab grab(display);
    randr::Resources resources(display);
    if (!resources) return nullptr;
    auto candidate = findCandidate(display, resources);
    if (!candidate) return nullptr;
    output = candidate->output;
    mode = randr::pavoMode(display, resources, width, height);
    XRRAddOutputMode(display, output, mode);
    randr::writeEdid(display, output,
                     makeEdid({pavoVendor, pavoModel, newSerial()}, pavoDisplayName));
    randr::Extent desktop = randr::extentOf(randr::activeCrtcs(display, resources));
    randr::setScreenSize(display, {desktop.width + width, std::max(desktop.height, height)});
    placed = randr::placeCrtc(
        display, resources,
        {candidate->crtc, desktop.width, 0, width, height, mode, RR_Rotate_0, {output}});
  }
  if (trap.sync() != 0 || placed != RRSetConfigSuccess) {
    randr::removeEdid(display, output);
    if (mode != None) randr::dropMode(display, output, mode);
    randr::Resources resources(display);
    if (resources)
      randr::setScreenSize(display, randr::extentOf(randr::activeCrtcs(display, resources)));
    trap.sync();
    return nullptr;
  }
  // Outputs say they are connected only once probed again, which a plain read does not do.
  XRRFreeScreenResources(XRRGetScreenResources(display, DefaultRootWindow(display)));
  return std::make_unique<RandrPavoMonitor>(connection_, output, mode);
}

}  // namespace pavo
