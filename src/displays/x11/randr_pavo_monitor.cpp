/*
 * Resizes and removes a Pavo display that is already lit, keeping the desktop around it free of
 * gaps. Both paths read the layout under a server grab, change our CRTC, shift the displays to its
 * right by the change in width, and fit the screen to what remains. The output's mode is replaced
 * rather than altered: a new one is added first, and the old one goes once the CRTC has left it.
 */
#include "displays/x11/randr_pavo_monitor.h"

#include <algorithm>

#include "displays/x11/randr_screen.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

// Our CRTC and the others, as they are now.
struct Layout {
  randr::Crtc own;
  std::vector<randr::Crtc> others;
};

std::optional<Layout> layoutOf(Display* display, const randr::Resources& resources,
                               RROutput output) {
  Layout layout;
  bool found = false;
  for (auto& crtc : randr::activeCrtcs(display, resources)) {
    if (std::find(crtc.outputs.begin(), crtc.outputs.end(), output) != crtc.outputs.end()) {
      layout.own = crtc;
      found = true;
    } else {
      layout.others.push_back(crtc);
    }
  }
  // An output that no CRTC drives has no place in the layout.
  if (!found) return std::nullopt;
  return layout;
}

// The displays right of our old edge follow it, so none overlaps and no gap opens.
bool shiftOthers(Display* display, const randr::Resources& resources, Layout& layout, int oldRight,
                 int delta) {
  bool placed = true;
  for (auto& crtc : layout.others) {
    // A display that starts left of the old edge, such as one above or below ours, stays put.
    if (delta == 0 || crtc.x < oldRight) continue;
    crtc.x += delta;
    // The call stands before "&& placed", so one failure doesn't keep the remaining displays from
    // moving.
    placed = randr::placeCrtc(display, resources, crtc) == RRSetConfigSuccess && placed;
  }
  return placed;
}

}  // namespace

bool RandrPavoMonitor::resize(int width, int height) {
  Display* display = connection_.live();
  if (display == nullptr) return false;
  XErrorTrap trap(display);
  RRMode mode = None;
  bool placed = false;
  {
    randr::ServerGrab grab(display);
    randr::Resources resources(display);
    if (!resources) return false;
    auto layout = layoutOf(display, resources, output_);
    if (!layout) return false;
    mode = randr::pavoMode(display, resources, width, height);
    // The size is already set. Going on would end in dropping mode_, the very mode in use.
    if (mode == mode_) return true;
    XRRAddOutputMode(display, output_, mode);
    const int oldRight = layout->own.x + layout->own.width;
    const int delta = width - layout->own.width;
    randr::Extent before = randr::extentOf(randr::activeCrtcs(display, resources));
    // The screen must hold every step between. Widening ours from 1280 to 1600 at x 1920 gives
    // delta 320: a 5120-wide desktop grows to 5440 and a neighbour at 3200 moves to 3520. When
    // ours narrows, the width stays until the final fit.
    randr::Extent grown{before.width + std::max(delta, 0),
                        std::max(before.height, layout->own.y + height)};
    randr::setScreenSize(display, grown);
    layout->own.mode = mode;
    layout->own.width = width;
    layout->own.height = height;
    placed = randr::placeCrtc(display, resources, layout->own) == RRSetConfigSuccess;
    placed = shiftOthers(display, resources, *layout, oldRight, delta) && placed;
    randr::setScreenSize(display, randr::extentOf(randr::activeCrtcs(display, resources)));
  }
  if (trap.sync() != 0 || !placed) {
    if (mode != None) randr::dropMode(display, output_, mode);
    trap.sync();
    return false;
  }
  randr::dropMode(display, output_, mode_);
  mode_ = mode;
  return trap.sync() == 0;
}

RandrPavoMonitor::~RandrPavoMonitor() {
  Display* display = connection_.live();
  if (display == nullptr) return;
  XErrorTrap trap(display);
  {
    randr::ServerGrab grab(display);
    randr::Resources resources(display);
    if (!resources) return;
    if (auto layout = layoutOf(display, resources, output_)) {
      randr::switchOff(display, resources, layout->own.id);
      // The layout is a copy, so our old rectangle is still known after the switch-off. The
      // negative delta closes the gap, and shiftOthers updates the positions that the new extent
      // is taken from.
      shiftOthers(display, resources, *layout, layout->own.x + layout->own.width,
                  -layout->own.width);
      randr::setScreenSize(display, randr::extentOf(layout->others));
    }
  }
  // The EDID and the mode go last, after the CRTC has stopped using them.
  randr::removeEdid(display, output_);
  randr::dropMode(display, output_, mode_);
  trap.sync();
}

}  // namespace pavo
