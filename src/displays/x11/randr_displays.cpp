#include "displays/x11/randr_displays.h"

#include "x11/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "x11/x_error_trap.h"

namespace pavo {

Result<std::unique_ptr<RandrDisplayServer>> RandrDisplayServer::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return PavoError{"Couldn’t open the X display."};
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 3)) {
    XCloseDisplay(display);
    return PavoError{"The X server lacks RandR 1.3."};
  }
  return std::unique_ptr<RandrDisplayServer>(new RandrDisplayServer(display));
}

RandrDisplayServer::RandrDisplayServer(Display* display) : display_(display) {
  survivesConnectionLoss(display_, &lost_);
}

RandrDisplayServer::~RandrDisplayServer() {
  closeSurvivingDisplay(display_);
}

std::vector<RandrDisplayServer::Output> RandrDisplayServer::outputs() {
  std::vector<Output> result;
  if (lost_) return result;
  XErrorTrap trap(display_);
  Window root = DefaultRootWindow(display_);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
  if (resources == nullptr) return result;
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (output->connection == RR_Connected && output->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc)) {
        if (crtc->mode != None) {
          result.push_back(
              {static_cast<DisplayID>(resources->outputs[i]),
               {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)}});
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return result;
}

DisplayID RandrDisplayServer::mainDisplay() {
  auto active = outputs();
  if (active.empty()) return 0;
  RROutput primary = lost_ ? None : XRRGetOutputPrimary(display_, DefaultRootWindow(display_));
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
  if (lost_) return std::nullopt;
  return queryPointer(display_);
}

}  // namespace pavo
