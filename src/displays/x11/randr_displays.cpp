#include "displays/x11/randr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "x11/x_connection.h"
#include "x11/x_error_trap.h"
#include "x11/x_pointer.h"

namespace pavo {

Result<std::unique_ptr<XConnection>> RandrDisplayServer::connect() {
  auto connection = openXDisplay();
  if (!connection) return connection.error();
  Display* display = (*connection)->display();
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 3)) {
    return PavoError{"The X server lacks RandR 1.3."};
  }
  return connection;
}

Result<std::unique_ptr<RandrDisplayServer>> RandrDisplayServer::open() {
  auto connection = connect();
  if (!connection) return connection.error();
  return std::unique_ptr<RandrDisplayServer>(new RandrDisplayServer(std::move(*connection)));
}

RandrDisplayServer::RandrDisplayServer(std::unique_ptr<XConnection> connection)
    : connection_(std::move(connection)) {}

RandrDisplayServer::~RandrDisplayServer() = default;

Display* RandrDisplayServer::live() {
  if (connection_ && !connection_->lost()) return connection_->display();
  connection_.reset();
  if (auto reconnected = connect()) connection_ = std::move(*reconnected);
  return connection_ ? connection_->display() : nullptr;
}

std::vector<RandrDisplayServer::Output> RandrDisplayServer::outputs() {
  std::vector<Output> result;
  Display* display = live();
  if (display == nullptr) return result;
  XErrorTrap trap(display);
  Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return result;
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (output->connection == RR_Connected && output->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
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
  Display* display = live();
  if (active.empty() || display == nullptr) return 0;
  RROutput primary = XRRGetOutputPrimary(display, DefaultRootWindow(display));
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
  Display* display = live();
  if (display == nullptr) return std::nullopt;
  return queryPointer(display);
}

}  // namespace pavo
