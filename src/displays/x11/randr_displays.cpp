/*
 * Lists the lit RandR outputs with their rectangles and answers most display questions from that
 * list. Nothing is cached: outputs() reads the server each time, and mainDisplay, activeDisplays,
 * bounds and, through bounds, isActive build on it. The cursor and the name are asked for
 * directly. Without a connection the answers are empty, null or 0.
 */
#include "displays/x11/randr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "displays/screen_name.h"
#include "displays/x11/randr_screen.h"
#include "x11/x_error_trap.h"
#include "x11/x_pointer.h"

namespace pavo {

// A server without RandR 1.3 is no more use here than none.
Result<std::unique_ptr<RandrDisplayServer>> RandrDisplayServer::open() {
  // The constructor is private, so std::make_unique can't reach it. Connecting here makes a
  // missing server fail at once instead of looking like a desktop without displays.
  std::unique_ptr<RandrDisplayServer> server(new RandrDisplayServer());
  if (server->connection_.live() == nullptr) return PavoError{"Couldn’t open the X display."};
  return server;
}

RandrDisplayServer::~RandrDisplayServer() = default;

std::vector<RandrDisplayServer::Output> RandrDisplayServer::outputs() {
  std::vector<Output> result;
  Display* display = connection_.live();
  if (display == nullptr) return result;
  XErrorTrap trap(display);
  randr::Resources resources(display);
  if (!resources) return result;
  auto crtcs = randr::activeCrtcs(display, resources);
  for (const auto& output : randr::outputs(display, resources)) {
    auto lit = std::find_if(crtcs.begin(), crtcs.end(),
                            [&output](const randr::Crtc& crtc) { return crtc.id == output.crtc; });
    // Lit is what counts: a virtual output the program switched on stays "disconnected" until
    // someone probes the outputs again.
    if (output.crtc == None || lit == crtcs.end()) continue;
    // An output's rectangle is that of its CRTC, so outputs cloned on one CRTC are listed
    // separately with equal bounds.
    result.push_back({static_cast<DisplayID>(output.id),
                      {double(lit->x), double(lit->y), double(lit->width), double(lit->height)}});
  }
  return result;
}

DisplayID RandrDisplayServer::mainDisplay() {
  auto active = outputs();
  Display* display = connection_.live();
  // 0 stands for no display, which bounds and name turn away.
  if (active.empty() || display == nullptr) return 0;
  RROutput primary = XRRGetOutputPrimary(display, DefaultRootWindow(display));
  // The primary output may be unset or dark; neither is in the active list, so the first active
  // output stands in.
  auto found = std::find_if(active.begin(), active.end(),
                            [primary](const Output& output) { return output.id == primary; });
  return found != active.end() ? found->id : active.front().id;
}

std::vector<DisplayID> RandrDisplayServer::activeDisplays() {
  std::vector<DisplayID> ids;
  for (const auto& output : outputs()) ids.push_back(output.id);
  return ids;
}

bool RandrDisplayServer::isActive(DisplayID display) {
  return bounds(display).has_value();
}

std::optional<DisplayRect> RandrDisplayServer::bounds(DisplayID display) {
  if (display == 0) return std::nullopt;
  for (const auto& output : outputs()) {
    if (output.id == display) return output.bounds;
  }
  return std::nullopt;
}

std::optional<DisplayPoint> RandrDisplayServer::cursorPosition() {
  Display* display = connection_.live();
  if (display == nullptr) return std::nullopt;
  return queryPointer(display);
}

std::string RandrDisplayServer::name(DisplayID id) {
  Display* display = connection_.live();
  if (display == nullptr || id == 0) return {};
  XErrorTrap trap(display);
  randr::Resources resources(display);
  if (!resources) return {};
  // This searches all outputs, not just the lit ones, so a display that is switched off still has
  // a name.
  for (const auto& output : randr::outputs(display, resources)) {
    if (output.id == id) return screenName(randr::readEdid(display, output.id), output.name);
  }
  return {};
}

}  // namespace pavo
