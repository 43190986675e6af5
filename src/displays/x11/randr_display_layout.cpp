/*
 * Answers questions about display identity, mirroring and presence, and rearranges the desktop,
 * asking the X server anew on each call. Every method takes the live connection and sets an error
 * trap before it sends requests; with no connection it returns null or false. Only moveOrigins
 * changes anything, and it reads and writes under one server grab, so the layout it read is the
 * one it alters.
 */
#include "displays/x11/randr_display_layout.h"

#include <algorithm>

#include "displays/edid.h"
#include "displays/x11/randr_screen.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

bool shows(const randr::Crtc& crtc, DisplayID display) {
  return std::find(crtc.outputs.begin(), crtc.outputs.end(), display) != crtc.outputs.end();
}

}  // namespace

std::optional<DisplayIdentity> RandrDisplayLayout::identity(DisplayID display) {
  Display* x = connection_.live();
  if (x == nullptr || display == 0) return std::nullopt;
  XErrorTrap trap(x);
  auto edid = randr::readEdid(x, display);
  // The output may have gone since the caller got its ID; an X error discards whatever was read.
  if (trap.sync() != 0) return std::nullopt;
  return edidIdentity(edid);
}

bool RandrDisplayLayout::isMirrored(DisplayID display) {
  Display* x = connection_.live();
  if (x == nullptr) return false;
  XErrorTrap trap(x);
  randr::Resources resources(x);
  if (!resources) return false;
  auto crtcs = randr::activeCrtcs(x, resources);
  auto own = std::find_if(crtcs.begin(), crtcs.end(),
                          [display](const randr::Crtc& crtc) { return shows(crtc, display); });
  if (own == crtcs.end()) return false;
  if (own->outputs.size() > 1) return true;
  // Only an identical rectangle counts: two CRTCs of 1920x1080 at 0,0 mirror each other, but
  // 1280x720 at 0,0 beside 1920x1080 at 0,0 does not.
  return std::any_of(crtcs.begin(), crtcs.end(), [&](const randr::Crtc& crtc) {
    return crtc.id != own->id && crtc.x == own->x && crtc.y == own->y && crtc.width == own->width &&
           crtc.height == own->height;
  });
}

std::optional<std::vector<DisplayID>> RandrDisplayLayout::onlineDisplays() {
  Display* x = connection_.live();
  if (x == nullptr) return std::nullopt;
  XErrorTrap trap(x);
  randr::Resources resources(x);
  if (!resources) return std::nullopt;
  std::vector<DisplayID> online;
  for (const auto& output : randr::outputs(x, resources)) {
    bool connected = output.connected && !randr::isVirtualOutput(output.name);
    if (output.crtc != None || connected) online.push_back(static_cast<DisplayID>(output.id));
  }
  // Null means the server couldn't be asked, an empty list that nothing is online.
  if (trap.sync() != 0) return std::nullopt;
  return online;
}

bool RandrDisplayLayout::moveOrigins(const std::vector<DisplayOrigin>& origins) {
  Display* x = connection_.live();
  if (x == nullptr) return false;
  XErrorTrap trap(x);
  bool placed = true;
  {
    randr::ServerGrab grab(x);
    randr::Resources resources(x);
    if (!resources) return false;
    auto crtcs = randr::activeCrtcs(x, resources);
    const randr::Extent before = randr::extentOf(crtcs);
    std::vector<randr::Crtc> moved;
    RROutput newMain = None;
    for (const auto& origin : origins) {
      auto crtc = std::find_if(crtcs.begin(), crtcs.end(), [&](const randr::Crtc& candidate) {
        return shows(candidate, origin.display);
      });
      if (crtc == crtcs.end()) return false;
      // With two 1920-wide displays in a row, making the right one main asks for 0 and -1920; the
      // old main goes to -1920 + 3840 = 1920. An unknown display returns above, before any change
      // is sent.
      crtc->x = origin.x < 0 ? origin.x + before.width : origin.x;
      crtc->y = origin.y < 0 ? origin.y + before.height : origin.y;
      if (origin.x == 0 && origin.y == 0) newMain = origin.display;
      moved.push_back(*crtc);
    }
    randr::Extent after = randr::extentOf(crtcs);
    // The server refuses a CRTC outside the screen, so the screen holds both old and new positions
    // while they move one by one, and shrinks only afterwards.
    randr::setScreenSize(
        x, {std::max(before.width, after.width), std::max(before.height, after.height)});
    for (const auto& crtc : moved) {
      placed = randr::placeCrtc(x, resources, crtc) == RRSetConfigSuccess && placed;
    }
    randr::setScreenSize(x, after);
    if (newMain != None) XRRSetOutputPrimary(x, DefaultRootWindow(x), newMain);
  }
  return trap.sync() == 0 && placed;
}

}  // namespace pavo
