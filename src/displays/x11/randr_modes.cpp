/*
 * Translates between RandR's modes and the program's DisplayMode, and switches an output to
 * another mode. Both queries go through readOutput for the output's state, modeInfo for the timing
 * and displayMode for the conversion. setMode checks the request against the same state, then
 * grows the screen, places the CRTC and fits the screen again. That order matters, because the
 * server refuses a CRTC that reaches past the screen. The mode's XID serves as its ID in both
 * directions.
 */
#include "displays/x11/randr_modes.h"

#include <algorithm>
#include <utility>

#include "displays/x11/randr_screen.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

// One formula for every mode, so two modes of the same timing have equal rates.
double refreshRate(const XRRModeInfo& mode) {
  // A clock of 148500000 with totals of 2200 by 1125 gives 60 Hz. Double scan sends each line
  // twice and so halves the rate; interlacing sends half the lines per field, so the result is the
  // field rate.
  double lines = double(mode.vTotal);
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  // A mode without totals has no known rate; 0 also avoids the division by zero.
  if (mode.hTotal == 0 || lines == 0) return 0;
  return double(mode.dotClock) / (double(mode.hTotal) * lines);
}

// The result points into the resources and is valid only as long as they are.
const XRRModeInfo* modeInfo(const randr::Resources& resources, RRMode id) {
  XRRScreenResources* screen = resources.get();
  for (int i = 0; i < screen->nmode; ++i) {
    if (screen->modes[i].id == id) return &screen->modes[i];
  }
  return nullptr;
}

// Interlaced and line-doubled modes flicker or halve the picture: no desktop wants them.
DisplayMode displayMode(const XRRModeInfo& info, Rotation rotation) {
  double width = info.width;
  double height = info.height;
  // A quarter turn swaps the sides: 1920x1080 is reported as 1080x1920, the space it takes on the
  // desktop.
  if (rotation & (RR_Rotate_90 | RR_Rotate_270)) std::swap(width, height);
  // X resource IDs use at most 29 bits, so the cast to a signed 32-bit value loses nothing and
  // setMode can cast it back.
  return {.id = static_cast<std::int32_t>(info.id),
          .width = width,
          .height = height,
          .pixelWidth = width,
          .pixelHeight = height,
          .refreshRate = refreshRate(info),
          .usable = (info.modeFlags & (RR_Interlace | RR_DoubleScan)) == 0};
}

// An output, its modes, and the CRTC that lights it (none while it is off).
struct OutputState {
  std::vector<RRMode> modes;
  std::optional<randr::Crtc> crtc;
};

std::optional<OutputState> readOutput(Display* display, const randr::Resources& resources,
                                      DisplayID id) {
  if (id == 0) return std::nullopt;
  auto outputs = randr::outputs(display, resources);
  auto output = std::find_if(outputs.begin(), outputs.end(),
                             [id](const randr::Output& each) { return each.id == id; });
  if (output == outputs.end()) return std::nullopt;
  OutputState state;
  if (XRROutputInfo* info = XRRGetOutputInfo(display, resources.get(), output->id)) {
    // The list is copied because the output info that owns it is freed on the next line.
    state.modes.assign(info->modes, info->modes + info->nmode);
    XRRFreeOutputInfo(info);
  }
  if (!output->connected) return state;
  for (auto& crtc : randr::activeCrtcs(display, resources)) {
    if (crtc.id == output->crtc) state.crtc = std::move(crtc);
  }
  return state;
}

// The root window's size as the server has it now: Xlib's DisplayWidth keeps the size at
// connection time unless the client follows RandR's events.
randr::Extent screenExtent(Display* display) {
  Window root = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
               &depth);
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Grows the screen where the CRTC would reach past it; false when it may not grow that far.
bool makeRoom(Display* display, const randr::Crtc& crtc, int width, int height) {
  randr::Extent screen = screenExtent(display);
  // The need never falls below the present size, so other CRTCs stay inside. For 2560x1440 at
  // 1920,0 on a 3840x1080 screen it is 4480x1440.
  randr::Extent need{std::max(screen.width, crtc.x + width),
                     std::max(screen.height, crtc.y + height)};
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  if (!XRRGetScreenSizeRange(display, DefaultRootWindow(display), &minWidth, &minHeight, &maxWidth,
                             &maxHeight) ||
      need.width > maxWidth || need.height > maxHeight) {
    return false;
  }
  if (need.width > screen.width || need.height > screen.height) randr::setScreenSize(display, need);
  return true;
}

// The screen just large enough for every lit CRTC, as the change left them.
void fitScreen(Display* display) {
  randr::Resources resources(display);
  if (!resources) return;
  randr::Extent extent = randr::extentOf(randr::activeCrtcs(display, resources));
  randr::Extent screen = screenExtent(display);
  // An unchanged size is not sent, which spares clients a needless screen change.
  if (extent.width != screen.width || extent.height != screen.height) {
    randr::setScreenSize(display, extent);
  }
}

}  // namespace

std::optional<DisplayMode> RandrDisplayModes::currentMode(DisplayID id) {
  Display* display = connection_.live();
  if (display == nullptr) return std::nullopt;
  XErrorTrap trap(display);
  randr::Resources resources(display);
  if (!resources) return std::nullopt;
  auto state = readOutput(display, resources, id);
  if (!state || !state->crtc) return std::nullopt;
  const XRRModeInfo* info = modeInfo(resources, state->crtc->mode);
  if (info == nullptr) return std::nullopt;
  return displayMode(*info, state->crtc->rotation);
}

std::vector<DisplayMode> RandrDisplayModes::allModes(DisplayID id) {
  std::vector<DisplayMode> modes;
  Display* display = connection_.live();
  if (display == nullptr) return modes;
  XErrorTrap trap(display);
  randr::Resources resources(display);
  if (!resources) return modes;
  auto state = readOutput(display, resources, id);
  if (!state) return modes;
  // Modes are given in the rotation now in use, or unrotated when no CRTC is known, so their sizes
  // compare directly with currentMode's.
  Rotation rotation = state->crtc ? state->crtc->rotation : Rotation(RR_Rotate_0);
  for (RRMode mode : state->modes) {
    // A mode ID that the resources don't describe is left out.
    if (const XRRModeInfo* info = modeInfo(resources, mode)) {
      modes.push_back(displayMode(*info, rotation));
    }
  }
  return modes;
}

bool RandrDisplayModes::setMode(DisplayID id, const DisplayMode& mode) {
  Display* display = connection_.live();
  if (display == nullptr) return false;
  XErrorTrap trap(display);
  Status status = RRSetConfigFailed;
  {
    randr::ServerGrab grab(display);
    randr::Resources resources(display);
    auto state = resources ? readOutput(display, resources, id) : std::nullopt;
    auto wanted = static_cast<RRMode>(mode.id);
    // Only a mode from the output's own list is accepted, and only with a CRTC to set it on;
    // nothing has been changed yet when this returns.
    if (!state || !state->crtc ||
        std::find(state->modes.begin(), state->modes.end(), wanted) == state->modes.end()) {
      return false;
    }
    randr::Crtc crtc = *state->crtc;
    // The size comes from the caller's mode and must already be rotated, as currentMode and
    // allModes give it; only the ID was checked above.
    if (makeRoom(display, crtc, static_cast<int>(mode.width), static_cast<int>(mode.height))) {
      crtc.mode = wanted;
      status = randr::placeCrtc(display, resources, crtc);
    }
    // This runs after a failure too, so room that was grown for a mode the server then refused is
    // given back.
    fitScreen(display);
  }
  // Two kinds of failure count: an X error caught by the trap, and a refusal in the reply's
  // status. The status also stays failed when there was no room.
  return trap.sync() == 0 && status == RRSetConfigSuccess;
}

}  // namespace pavo
