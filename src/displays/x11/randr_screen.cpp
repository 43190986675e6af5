/*
 * Reads the X screen's outputs and CRTCs through XRandR and changes its size, CRTC settings, modes
 * and EDID properties. The listing functions copy what they need and free Xrandr's structures, so
 * their results outlive the `Resources` they came from. Functions that take a `Resources` need one
 * that tested true. Its lists are a snapshot: a mode created later is not in them.
 */
#include "displays/x11/randr_screen.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>

namespace pavo::randr {
namespace {

constexpr unsigned framesPerSecond = 60;
constexpr double shortestBlank = 460e-6;  // seconds
constexpr double millimetresPerInch = 25.4;
constexpr double defaultDotsPerInch = 96;

}  // namespace

// An output the server gives no information on is left out. A connection state of unknown counts
// as not connected.
std::vector<Output> outputs(Display* display, const Resources& resources) {
  std::vector<Output> list;
  XRRScreenResources* screen = resources.get();
  for (int i = 0; i < screen->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, screen, screen->outputs[i]);
    if (info == nullptr) continue;
    list.push_back({screen->outputs[i], std::string(info->name, info->name + info->nameLen),
                    info->connection == RR_Connected, info->crtc,
                    std::vector<RRCrtc>(info->crtcs, info->crtcs + info->ncrtc)});
    XRRFreeOutputInfo(info);
  }
  return list;
}

std::vector<Crtc> activeCrtcs(Display* display, const Resources& resources) {
  std::vector<Crtc> list;
  XRRScreenResources* screen = resources.get();
  for (int i = 0; i < screen->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, screen, screen->crtcs[i]);
    if (info == nullptr) continue;
    // A CRTC with a mode but no output, or the reverse, is not showing anything, so it does not
    // count towards the screen's extent.
    if (info->mode != None && info->noutput > 0) {
      list.push_back({screen->crtcs[i], info->x, info->y, static_cast<int>(info->width),
                      static_cast<int>(info->height), info->mode, info->rotation,
                      std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
    }
    XRRFreeCrtcInfo(info);
  }
  return list;
}

// Tries the output's own CRTCs in the server's order, asking for the current state of each. No
// value means that all of them are taken or could not be read.
std::optional<RRCrtc> freeCrtc(Display* display, const Resources& resources, const Output& output) {
  for (RRCrtc crtc : output.crtcs) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources.get(), crtc);
    if (info == nullptr) continue;
    bool unused = info->noutput == 0 && info->mode == None;
    XRRFreeCrtcInfo(info);
    if (unused) return crtc;
  }
  return std::nullopt;
}

// The prefixes are case-sensitive: DUMMY1 matches, Virtual-1 does not.
bool isVirtualOutput(const std::string& name) {
  return name.starts_with("DUMMY") || name.starts_with("VIRTUAL");
}

// Measured from the origin, so a gap on the left or top counts too: a 1920 wide CRTC at x = 1920
// gives a width of 3840. No CRTCs give 0x0, which `setScreenSize` ignores.
Extent extentOf(const std::vector<Crtc>& crtcs) {
  Extent extent;
  for (const auto& crtc : crtcs) {
    extent.width = std::max(extent.width, crtc.x + crtc.width);
    extent.height = std::max(extent.height, crtc.y + crtc.height);
  }
  return extent;
}

void setScreenSize(Display* display, Extent extent) {
  if (extent.width <= 0 || extent.height <= 0) return;
  int screen = DefaultScreen(display);
  // The horizontal density serves both directions. A screen 1920 pixels and 508 mm wide has 96
  // dots per inch, so 3840 pixels become 1016 mm. A reported width of 0 mm would divide by zero,
  // hence the default.
  double dotsPerInch =
      DisplayWidthMM(display, screen) > 0
          ? DisplayWidth(display, screen) * millimetresPerInch / DisplayWidthMM(display, screen)
          : defaultDotsPerInch;
  auto millimetres = [dotsPerInch](int pixels) {
    return static_cast<int>(std::lround(pixels * millimetresPerInch / dotsPerInch));
  };
  XRRSetScreenSize(display, DefaultRootWindow(display), extent.width, extent.height,
                   millimetres(extent.width), millimetres(extent.height));
}

// The answer is a RandR status, where RRSetConfigSuccess is 0: zero means success, unlike most
// Xlib calls. The outputs are copied because Xrandr takes a non-const pointer.
Status placeCrtc(Display* display, const Resources& resources, const Crtc& crtc) {
  std::vector<RROutput> outputs = crtc.outputs;
  return XRRSetCrtcConfig(display, resources.get(), crtc.id, CurrentTime, crtc.x, crtc.y, crtc.mode,
                          crtc.rotation, outputs.data(), static_cast<int>(outputs.size()));
}

// RandR turns a CRTC off when it gets no mode, and then it accepts no outputs either.
Status switchOff(Display* display, const Resources& resources, RRCrtc crtc) {
  return XRRSetCrtcConfig(display, resources.get(), crtc, CurrentTime, 0, 0, None, RR_Rotate_0,
                          nullptr, 0);
}

// The name is the key: a second request for the same size finds the first one's mode. A new mode
// belongs to no output until it is added to one.
RRMode pavoMode(Display* display, const Resources& resources, int width, int height) {
  std::string name = "Pavo " + std::to_string(width) + "x" + std::to_string(height);
  XRRScreenResources* screen = resources.get();
  for (int i = 0; i < screen->nmode; ++i) {
    if (name == screen->modes[i].name) return screen->modes[i].id;
  }
  XRRModeInfo* mode = XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size()));
  // CVT reduced blanking: 160 pixels and at least 460 µs of lines, at 60 Hz exactly.
  auto w = static_cast<unsigned>(width);
  auto h = static_cast<unsigned>(height);
  const double blankShare = shortestBlank * framesPerSecond;
  // Blanking must fill 2.76 % of the whole frame, not of the visible lines, hence the division.
  // For 1080 lines that is 30.65, rounded up to 31, so vTotal is 1111.
  auto blankLines = static_cast<unsigned>(std::ceil(h * blankShare / (1 - blankShare)));
  mode->width = w;
  mode->height = h;
  mode->hSyncStart = w + 48;
  mode->hSyncEnd = w + 80;
  mode->hTotal = w + 160;
  mode->vSyncStart = h + 3;
  mode->vSyncEnd = h + 9;
  // Low modes need the floor: 480 lines would get only 14. With 15, six lines remain after the
  // sync pulse ends at h + 9.
  mode->vTotal = h + std::max(blankLines, 15u);
  // Derived from the totals so that the rate comes out at 60: for 1920x1080, 2080 * 1111 * 60 =
  // 138,652,800 Hz.
  mode->dotClock = static_cast<unsigned long>(mode->hTotal) * mode->vTotal * framesPerSecond;
  mode->modeFlags = RR_HSyncPositive | RR_VSyncNegative;
  RRMode created = XRRCreateMode(display, DefaultRootWindow(display), mode);
  XRRFreeModeInfo(mode);
  return created;
}

void dropMode(Display* display, RROutput output, RRMode mode) {
  // The output must let go of the mode first, since the server refuses to destroy one still in
  // use.
  XRRDeleteOutputMode(display, output, mode);
  XRRDestroyMode(display, mode);
}

std::vector<std::uint8_t> readEdid(Display* display, RROutput output) {
  Atom edid = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
  unsigned char* data = nullptr;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  std::vector<std::uint8_t> bytes;
  // The length counts 32-bit units, so at most 512 bytes are read. A missing property or another
  // type gives an empty vector.
  if (XRRGetOutputProperty(display, output, edid, 0, 128, False, False, AnyPropertyType, &type,
                           &format, &items, &left, &data) == Success &&
      type == XA_INTEGER && format == 8) {
    bytes.assign(data, data + items);
  }
  if (data != nullptr) XFree(data);
  return bytes;
}

void writeEdid(Display* display, RROutput output, const std::vector<std::uint8_t>& edid) {
  Atom atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
  XRRChangeOutputProperty(display, output, atom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                          static_cast<int>(edid.size()));
}

void removeEdid(Display* display, RROutput output) {
  XRRDeleteOutputProperty(display, output, XInternAtom(display, RR_PROPERTY_RANDR_EDID, False));
}

}  // namespace pavo::randr
